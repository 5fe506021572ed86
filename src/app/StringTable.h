#pragma once
// The station's string table: resource ids with their Italian texts, compiled
// in. LoadTranslatedString (Language.h) passes them through the language file.

#include <string_view>

namespace tvx::app {

// Ids of the table (StringTable.cpp holds the texts, in id order).
inline constexpr unsigned IDS_OLE_INIT_FAILED = 100; // start-up could not initialise its services (empty)
inline constexpr unsigned AFX_IDS_APP_TITLE = 57344; // "Tavolux"

// The text of id; found tells whether the table has it (an empty text when not).
std::string_view FindStringResource(unsigned id, bool* found = nullptr);

} // namespace tvx::app
