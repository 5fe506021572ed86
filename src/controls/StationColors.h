#pragma once
// The station's colours shared by its windows.

#include <QColor>

namespace tvx::controls {

// Dialogs, dialog bars, the preview list and the clear colour of the views.
inline QColor StationBlue() { return QColor(203, 220, 249); }
inline constexpr unsigned kStationBlueArgb = 0xFFCBDCF9u;

} // namespace tvx::controls
