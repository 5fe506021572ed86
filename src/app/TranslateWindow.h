#pragma once
// Translation of a dialog's texts through the language file (Language.h).

class QWidget;

namespace tvx::app {

// Translates the window's title (key "<title>_<title>") and the texts of its
// direct child widgets (key "<title>_<text>", the untranslated title) in
// place; grandchildren are not visited. Labels, buttons and group boxes take
// part; fields that hold the operator's data (line edits, spin boxes, text
// editors) keep their contents. Nothing changes while "Language" is empty or
// "ITA". User-interface thread only.
void TranslateWindow(QWidget* window);

} // namespace tvx::app
