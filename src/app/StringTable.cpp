#include "app/StringTable.h"

#include <algorithm>
#include <array>

namespace tvx::app {
namespace {

struct Entry {
    unsigned id;
    std::string_view text;
};

// Kept in strictly increasing id order (checked at compile time); later
// modules add their ids here.
constexpr std::array kStrings{
    Entry{1, "Eliminare tutto l'archivio?"},
    Entry{3, "Confermi l'uscita da Tavolux ?"},
    Entry{IDS_OLE_INIT_FAILED, ""},
    Entry{IDS_SPOOLER_YES, "SI"},
    Entry{IDS_SPOOLER_NO, "NO"},
    Entry{IDS_PRIORITY_NORMAL, "Normale"},
    Entry{IDS_PRIORITY_HIGH, "ALTA"},
    Entry{IDS_JOB_QUEUED, "Accodata"},
    Entry{IDS_JOB_PRINTING, "In stampa"},
    Entry{IDS_JOB_PAUSED, "In pausa"},
    Entry{AFX_IDS_APP_TITLE, "Tavolux"},
};

constexpr bool StrictlyIncreasing()
{
    for (size_t i = 1; i < kStrings.size(); ++i)
        if (kStrings[i - 1].id >= kStrings[i].id)
            return false;
    return true;
}
static_assert(StrictlyIncreasing(), "string table ids must be unique and in increasing order");

} // namespace

std::string_view FindStringResource(unsigned id, bool* found)
{
    const auto it = std::lower_bound(kStrings.begin(), kStrings.end(), id,
                                     [](const Entry& e, unsigned value) { return e.id < value; });
    const bool hit = it != kStrings.end() && it->id == id;
    if (found)
        *found = hit;
    return hit ? it->text : std::string_view();
}

} // namespace tvx::app
