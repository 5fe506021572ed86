#include "station/Archive.h"

#include "app/Helpers.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "platform/fs/ConfinedPath.h"
#include "spooler/FotoSet.h"
#include "spooler/FrameCollector.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tvx::station {

int DeleteArchivePhotos()
{
    int deleted = 0;
    const std::string photoRoot = fs::WithTrailingSlash(profile::GetText(profile::program::DatabasePath)) + "images/";
    std::vector<std::string> codes;
    app::SplitString(profile::GetText(profile::program::Operator), ";", codes);
    for (const std::string& code : codes) {
        if (!fs::IsPlainComponent(code)) {
            std::fprintf(stderr, "tavolux: operator code \"%s\" names no photo folder; nothing deleted\n",
                         code.c_str());
            continue;
        }
        spooler::CFotoSet set;
        if (!set.SetFilter({"[OPERATORE] = ?", {odbc::SqlValue(code)}})) {
            set.Close();
            continue;  // no row, or the error was shown
        }
        do {
            if (set.m_OPERATORE != code)
                continue;
            std::string path;
            if (!spooler::PhotoPathOf(photoRoot, set.m_OPERATORE, set.m_RULLINO, set.m_NOME_FILE, path)) {
                std::fprintf(stderr, "tavolux: photo row %ld (\"%s\") is outside the photo folder; kept\n", set.m_ID,
                             set.m_NOME_FILE.c_str());
                continue;
            }
            std::error_code ec;
            const bool removed = std::filesystem::remove(path, ec);
            if (!removed && ec) {
                std::fprintf(stderr, "tavolux: photo \"%s\" not deleted: %s; its row is kept\n", path.c_str(),
                             ec.message().c_str());
                continue;
            }
            if (set.DeleteCurrent())
                ++deleted;
            else
                std::fprintf(stderr, "tavolux: photo row %ld not deleted\n", set.m_ID);
        } while (set.MoveNext());
        set.Close();
    }
    return deleted;
}

} // namespace tvx::station
