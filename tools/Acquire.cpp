// Plays an acquisition station beside a running station: every interval it
// writes one frame, a generated photo per operator code (the station's
// "Operator" channels unless given), into the photo folder of the station's
// database and its rows into "Fotografie".
//
//   tavolux-acquire [--frames N] [--interval-ms MS] [--operators A;B] [--roll R]
//
// Settings and station root are the station's ($TAVOLUX_ROOT, $TAVOLUX_REGISTRY).
// Counters continue after the highest one the table holds for those codes.

#include "app/Helpers.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "image/IplImage.h"
#include "platform/fs/ConfinedPath.h"
#include "platform/odbc/OdbcStatement.h"
#include "platform/odbc/OleDateTime.h"
#include "spooler/SharedDatabase.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace tvx;

namespace {

// A photo of its own for each frame and channel: a diagonal gradient whose
// colours follow the counter, with one stripe per channel number.
bool WritePhoto(const std::string& path, long counter, int channel)
{
    constexpr int kWidth = 640, kHeight = 480;
    image::CIplImage img;
    if (!img.Create(kWidth, kHeight, false))
        return false;
    const int hue = static_cast<int>((counter * 47 + channel * 120) % 360);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = img.GetRowPtr(y);
        for (int x = 0; x < kWidth; ++x) {
            const int shade = (x + y) * 255 / (kWidth + kHeight);
            const int h = (hue + shade / 4) % 360;
            int r = h < 120 ? 255 - h * 2 : (h < 240 ? 0 : (h - 240) * 2);
            int g = h < 120 ? h * 2 : (h < 240 ? 255 - (h - 120) * 2 : 0);
            int b = h < 120 ? 0 : (h < 240 ? (h - 120) * 2 : 255 - (h - 240) * 2);
            const bool stripe = (x / 40) <= channel && (y % 120) < 20;
            row[3 * x] = static_cast<uint8_t>(stripe ? 255 : std::min(255, b));
            row[3 * x + 1] = static_cast<uint8_t>(stripe ? 255 : std::min(255, g));
            row[3 * x + 2] = static_cast<uint8_t>(stripe ? 255 : std::min(255, r));
        }
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return img.Save(path, 2, false, 90) != 0;
}

long HighestCounter(odbc::OdbcConnection& c, const std::vector<std::string>& ops)
{
    long highest = 0;
    for (const std::string& op : ops) {
        odbc::OdbcStatement st(c);
        st.Prepare("SELECT MAX([CONTATORE]) FROM [Fotografie] WHERE [OPERATORE] = ?");
        st.BindAll({op});
        st.Execute();
        if (st.Fetch())
            highest = std::max(highest, static_cast<long>(st.GetInt(1)));
    }
    return highest;
}

void Usage()
{
    std::fprintf(stderr, "usage: tavolux-acquire [--frames N] [--interval-ms MS] [--operators A;B] [--roll R]\n");
}

} // namespace

int main(int argc, char** argv)
{
    long frames = 1, intervalMs = 5000, roll = 1;
    std::string operators;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--frames" && more)
            frames = std::atol(argv[++i]);
        else if (a == "--interval-ms" && more)
            intervalMs = std::atol(argv[++i]);
        else if (a == "--operators" && more)
            operators = argv[++i];
        else if (a == "--roll" && more)
            roll = std::atol(argv[++i]);
        else {
            Usage();
            return 2;
        }
    }
    app::CKeyWinApp station;
    station.SetRegistryKey("Orvenda");
    station.SetAppName("Tavolux");
    if (operators.empty())
        operators = profile::GetText(profile::program::Operator);
    std::vector<std::string> ops;
    app::SplitString(operators, ";", ops);
    for (const std::string& op : ops)
        if (!fs::IsPlainComponent(op)) {
            std::fprintf(stderr, "tavolux-acquire: operator code \"%s\" is no folder name\n", op.c_str());
            return 2;
        }
    if (ops.empty() || frames < 1 || roll < 0) {
        Usage();
        return 2;
    }
    const std::string photoRoot = fs::WithTrailingSlash(profile::GetText(profile::program::DatabasePath)) + "images/";
    try {
        odbc::ConnectionLease lease = spooler::OpenSharedDatabase();
        odbc::OdbcConnection& c = *lease;
        long counter = HighestCounter(c, ops);
        for (long f = 0; f < frames; ++f) {
            if (f > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
            ++counter;
            for (size_t k = 0; k < ops.size(); ++k) {
                const std::string file = "acq" + std::to_string(counter) + ".jpg";
                const std::string path = photoRoot + ops[k] + "/" + std::to_string(roll) + "/" + file;
                // The file first: a row never names a photo that is not there.
                if (!WritePhoto(path, counter, static_cast<int>(k))) {
                    std::fprintf(stderr, "tavolux-acquire: %s not written\n", path.c_str());
                    return 1;
                }
                odbc::OdbcStatement st(c);
                st.Prepare("INSERT INTO [Fotografie] ([OPERATORE], [DATA], [RULLINO], [CONTATORE], [NOME_FILE]) "
                           "VALUES (?, ?, ?, ?, ?)");
                st.BindAll({ops[k], odbc::COleDateTime::GetCurrentTime(), int32_t(roll), int32_t(counter), file});
                st.Execute();
            }
            std::printf("tavolux-acquire: frame %ld written (%zu photos)\n", counter, ops.size());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavolux-acquire: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "tavolux-acquire: the database could not be written\n");
        return 1;
    }
    return 0;
}
