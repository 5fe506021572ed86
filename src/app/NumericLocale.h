#pragma once

namespace tvx::app {

// Numbers in templates, print jobs and settings read and write the same on
// every machine: LC_NUMERIC goes back to "C" right after the QApplication
// (which sets the user's locale) is constructed.
void UseCNumericLocale();

} // namespace tvx::app
