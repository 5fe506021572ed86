#pragma once
// The station's string table: resource ids with their Italian texts, compiled
// in. LoadTranslatedString (Language.h) passes them through the language file.

#include <string_view>

namespace tvx::app {

// Ids of the table (StringTable.cpp holds the texts, in id order).
inline constexpr unsigned IDS_OLE_INIT_FAILED = 100; // start-up could not initialise its services (empty)
// The spooler window's buttons of a question and its job states.
inline constexpr unsigned IDS_SPOOLER_YES = 107;          // "SI"
inline constexpr unsigned IDS_SPOOLER_NO = 108;           // "NO"
inline constexpr unsigned IDS_PRIORITY_NORMAL = 110;      // "Normale"
inline constexpr unsigned IDS_PRIORITY_HIGH = 111;        // "ALTA"
inline constexpr unsigned IDS_JOB_QUEUED = 112;           // "Accodata"
inline constexpr unsigned IDS_JOB_PRINTING = 113;         // "In stampa"
inline constexpr unsigned IDS_JOB_PAUSED = 114;           // "In pausa"
inline constexpr unsigned AFX_IDS_APP_TITLE = 57344; // "Tavolux"

// The text of id; found tells whether the table has it (an empty text when not).
std::string_view FindStringResource(unsigned id, bool* found = nullptr);

} // namespace tvx::app
