// Demo stations as real processes of the station program, each with its own
// root and settings:
//  - two stations on one PostgreSQL database, each on a private X server
//    where the operator's keys are typed (xdotool): each chooses frames on
//    its keypad and prints them with Shift+Return, both spoolers print from
//    the one queue, and every job is printed exactly once;
//  - a station closed by SIGTERM while it prints a page that takes long to
//    render: it ends with exit code 0, and the job is either printed and
//    counted or still queued, never lost and never printed twice.

#include "DbTestEnv.h"
#include "PrintedPage.h"
#include "StationProcess.h"
#include "TestEnv.h"
#include "XvfbServer.h"
#include "app/HostName.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "image/IplImage.h"
#include "platform/odbc/OdbcConnection.h"
#include "platform/odbc/OdbcStatement.h"
#include "platform/registry/RegistryStore.h"
#include "spooler/SpoolerSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace tvx;
namespace e2e = tvx::station::e2e;
namespace fsys = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a program (argv[0] is its path) with more variables in its
// environment; its exit code. Its output goes to out when given, else away.
int RunProgram(const std::vector<std::string>& argv, const Env& env, std::string* out = nullptr)
{
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(out ? pipeFds[1] : devNull, STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
        if (out)
            out->append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A demo station of its own folder: seeded root, settings file, readiness socket.
struct DemoStation {
    std::string folder, root, registry;

    explicit DemoStation(const std::string& dir)
        : folder(dir), root(dir + "/root/"), registry(dir + "/registry.reg")
    {
        fsys::create_directories(root);
    }
    Env Environment(Env more = {}) const
    {
        more.emplace_back("TAVOLUX_ROOT", root);
        more.emplace_back("TAVOLUX_REGISTRY", registry);
        return more;
    }
    // Writes settings through the profile of an application object on this
    // station's settings file.
    void Settings(const std::function<void()>& write) const
    {
        registry::RegistryStore store(registry);
        app::CKeyWinApp settings(&store);
        settings.SetRegistryKey("Orvenda");
        settings.SetAppName("Tavolux");
        write();
    }
    // The station program, started with its own readiness socket. The JPEG
    // file printer is its only printer: no CUPS scheduler of the test run
    // lends it a queue.
    test::StationProcess Start(Env env = {}) const
    {
        static int started = 0;
        test::StationLaunch launch;
        launch.program = TAVOLUX_EXE;
        launch.root = root;
        launch.registry = registry;
        launch.notifyPath = folder + "/notify" + std::to_string(++started) + ".sock";
        env.emplace_back("CUPS_SERVER", folder + "/no-cups.sock");
        launch.env = std::move(env);
        return test::StartStationProcess(launch);
    }
    std::vector<std::string> PrintedFiles() const
    {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : fsys::directory_iterator(root + "PrintOut/", ec))
            files.push_back(e.path().string());
        return files;
    }
};

// Seeds a demo station and points it at the shared database and photo
// folder. The film counter's server is named as this machine, so that two
// stations here do not both serve it.
void SeedStation(const DemoStation& s, const std::string& connect, const std::string& photos,
                 const std::string& spoolTime)
{
    ASSERT_EQ(RunProgram({TAVOLUX_SEED_EXE, s.folder + "/program"}, s.Environment()), 0);
    std::string host;
    ASSERT_TRUE(app::GetLocalHostName(host));
    s.Settings([&] {
        profile::SetText(profile::database::OdbcDefaultConnection, connect);
        if (!photos.empty())
            profile::SetText(profile::program::DatabasePath, photos);
        profile::SetText(profile::print::SpoolTime, spoolTime);
        profile::SetText(profile::program::ServerName, host);
    });
}

long QueryInt(const std::string& connect, const std::string& sql)
{
    odbc::OdbcConnection c;
    c.Open(connect);
    odbc::OdbcStatement st(c);
    st.ExecuteDirect(sql);
    return st.Fetch() ? st.GetInt(1) : -1;
}

// The colours of a printed page's slots against the acquired photos of each
// frame: the frame whose two photos the slots show, or 0.
int FrameOfPrint(const std::string& file, const std::map<int, std::pair<e2e::Colour, e2e::Colour>>& frames)
{
    image::CIplImage page;
    if (!page.Load(file))
        return 0;
    const e2e::SlotCentres centres = e2e::ReadSlotCentres(page);
    int found = 0;
    for (const auto& [frame, photos] : frames)
        if (e2e::Distance(centres.left, photos.first) < 30 && e2e::Distance(centres.right, photos.second) < 30)
            found = found ? -1 : frame;
    return found;
}

// The operator at a station on a private X server. Without a window manager
// the keys go to the window under the pointer: the frame, which covers the
// screen, or the message box in its middle.
struct Operator {
    std::string display;
    int Xdo(const std::vector<std::string>& args, std::string* out = nullptr) const
    {
        std::vector<std::string> argv{"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, {{"DISPLAY", display}}, out);
    }
    int VisibleWindows() const
    {
        std::string out;
        Xdo({"search", "--onlyvisible", "--name", ""}, &out);
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    }
    void TypeOnFrame(const std::vector<std::string>& keys) const
    {
        std::vector<std::string> args{"mousemove", "40", "300", "key", "--delay", "40"};
        args.insert(args.end(), keys.begin(), keys.end());
        Xdo(args);
    }
    void ReturnOnBox() const { Xdo({"mousemove", "960", "500", "key", "Return"}); }
};

// A job log kept by the database itself: every row queued into "Spooler"
// with its page, and every row deleted from it.
void LogJobs(const std::string& connect)
{
    odbc::OdbcConnection c;
    c.Open(connect);
    c.Execute("CREATE TABLE job_log (kind TEXT, id INTEGER, page TEXT)");
    c.Execute("CREATE FUNCTION log_job() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
              "IF TG_OP = 'INSERT' THEN INSERT INTO job_log VALUES ('queued', NEW.\"ID\", NEW.\"PAGE\"); "
              "ELSE INSERT INTO job_log VALUES ('deleted', OLD.\"ID\", NULL); END IF; RETURN NULL; END $$");
    c.Execute("CREATE TRIGGER log_job AFTER INSERT OR DELETE ON \"Spooler\" FOR EACH ROW EXECUTE FUNCTION log_job()");
}

std::vector<std::pair<long, std::string>> LoggedJobs(const std::string& connect, const std::string& kind)
{
    odbc::OdbcConnection c;
    c.Open(connect);
    odbc::OdbcStatement st(c);
    st.ExecuteDirect("SELECT id, COALESCE(page, '') FROM job_log WHERE kind = '" + kind + "' ORDER BY id");
    std::vector<std::pair<long, std::string>> rows;
    while (st.Fetch())
        rows.emplace_back(st.GetInt(1), st.GetText(2));
    return rows;
}

} // namespace

TEST(StationsOnOneQueue, TwoStationsOnPostgresPrintEveryJobOnce)
{
    ASSERT_EQ(access("/usr/bin/xdotool", X_OK), 0) << "xdotool (scripts/packages.txt) types the operator's keys";
    test::TestDatabase db(test::DbKind::Postgres);
    ASSERT_TRUE(db.Ok()) << db.Error();
    test::TempDir dir;
    const std::string photos = dir.file("photos") + "/";
    std::vector<DemoStation> stations{DemoStation(dir.file("station1")), DemoStation(dir.file("station2"))};
    for (const DemoStation& s : stations)
        ASSERT_NO_FATAL_FAILURE(SeedStation(s, db.ConnectionString(), photos, "50"));

    // Four frames of two photos, before the stations start: each station's
    // collector takes them at its first pass, one period after the start.
    ASSERT_EQ(RunProgram({TAVOLUX_ACQUIRE_EXE, "--frames", "4", "--interval-ms", "0"}, stations[0].Environment()), 0);
    std::map<int, std::pair<e2e::Colour, e2e::Colour>> frames;
    for (int f = 1; f <= 4; ++f) {
        image::CIplImage a, b;
        const std::string name = "/1/acq" + std::to_string(f) + ".jpg";
        ASSERT_TRUE(a.Load(photos + "images/CAM1" + name));
        ASSERT_TRUE(b.Load(photos + "images/CAM2" + name));
        frames[f] = {e2e::PhotoCentre(a), e2e::PhotoCentre(b)};
    }
    LogJobs(db.ConnectionString());

    test::XvfbServer x[2];
    std::vector<test::StationProcess> processes;
    std::vector<Operator> operators;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(x[i].Start("1920x1080x24")) << "no private X server";
        operators.push_back({x[i].Display()});
        processes.push_back(stations[i].Start({{"DISPLAY", x[i].Display()}, {"QT_QPA_PLATFORM", "xcb"}}));
    }
    for (auto& p : processes)
        ASSERT_TRUE(test::WaitUntilStarted(p, 30000));
    const auto ready = Clock::now();
    const int baseline = operators[0].VisibleWindows();
    // The collectors' first pass (5 s after the start) and the frame count it shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(7500));

    // Station 1 prints frames 1 and 2, station 2 frames 3 and 4: the frame
    // number on the keypad, Enter, then Shift+Enter prints it; the box
    // "Stampa avviata" is answered with Enter.
    for (int f = 1; f <= 4; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Operator& op = operators[(f - 1) / 2];
        op.TypeOnFrame({std::to_string(f), "Return", "shift+Return"});
        ASSERT_TRUE(WaitFor([&] { return LoggedJobs(db.ConnectionString(), "queued").size() == size_t(f); }, 15000))
            << "the station queued no job";
        ASSERT_TRUE(WaitFor([&] { return op.VisibleWindows() == baseline + 1; }, 10000)) << "no box";
        op.ReturnOnBox();
        ASSERT_TRUE(WaitFor([&] { return op.VisibleWindows() == baseline; }, 10000)) << "the box stays";
    }
    const auto queuedAll = Clock::now();

    // Every job printed: four files over the two "PrintOut" folders, the queue empty.
    auto filesPrinted = [&] { return stations[0].PrintedFiles().size() + stations[1].PrintedFiles().size(); };
    ASSERT_TRUE(WaitFor(
        [&] { return filesPrinted() >= 4 && QueryInt(db.ConnectionString(), "SELECT COUNT(*) FROM \"Spooler\"") == 0; },
        30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // nothing more comes
    EXPECT_EQ(filesPrinted(), 4u);
    EXPECT_EQ(QueryInt(db.ConnectionString(), "SELECT COALESCE(SUM(\"STAMPATE\"), 0) FROM \"Story\""), 4);

    // Each queued job names the photos of its frame, and each was deleted once.
    const auto queued = LoggedJobs(db.ConnectionString(), "queued");
    const auto deleted = LoggedJobs(db.ConnectionString(), "deleted");
    ASSERT_EQ(queued.size(), 4u);
    std::set<long> queuedIds, deletedIds;
    for (size_t k = 0; k < queued.size(); ++k) {
        queuedIds.insert(queued[k].first);
        const std::string photo = "acq" + std::to_string(k + 1) + ".jpg";
        EXPECT_NE(queued[k].second.find(photo), std::string::npos) << "job " << k + 1 << " lacks " << photo;
    }
    for (const auto& [id, page] : deleted)
        deletedIds.insert(id);
    EXPECT_EQ(deleted.size(), 4u);
    EXPECT_EQ(deletedIds, queuedIds);

    // Each frame's page is in exactly one file, whichever station printed it.
    std::multiset<int> printedFrames;
    int byStation[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
        for (const std::string& file : stations[i].PrintedFiles()) {
            printedFrames.insert(FrameOfPrint(file, frames));
            ++byStation[i];
        }
    EXPECT_EQ(printedFrames, (std::multiset<int>{1, 2, 3, 4}));
    std::printf("stations ready to all queued: %.0f ms; printed by station 1: %d, by station 2: %d\n",
                std::chrono::duration<double, std::milli>(queuedAll - ready).count(), byStation[0], byStation[1]);

    for (auto& p : processes)
        kill(p.pid, SIGTERM);
    for (auto& p : processes)
        EXPECT_EQ(test::WaitExit(p, 20000), 0);
}

namespace {

// A page that takes long to render: twelve slots, each a different
// 24-megapixel photo at the size of the page.
std::string LongPage(const std::string& photoFolder)
{
    image::CIplImage big;
    EXPECT_TRUE(big.Create(6000, 4000, false));
    for (int y = 0; y < big.GetHeight(); ++y) {
        uint8_t* row = big.GetRowPtr(y);
        for (int x = 0; x < big.GetWidth(); ++x) {
            row[3 * x] = static_cast<uint8_t>(x * 7 + y);
            row[3 * x + 1] = static_cast<uint8_t>((x ^ y) * 3);
            row[3 * x + 2] = static_cast<uint8_t>(y * 5 - x);
        }
    }
    const std::string folder = photoFolder + "images/BIG/1/";
    fsys::create_directories(folder);
    EXPECT_NE(big.Save(folder + "big1.jpg", 2, false, 90), 0);
    std::string page = R"(<matrimonio pageWidth="150" pageHeight="100"><pagina>)";
    for (int k = 1; k <= 12; ++k) {
        const std::string name = "big" + std::to_string(k) + ".jpg";
        if (k > 1)
            fsys::create_hard_link(folder + "big1.jpg", folder + name);
        page += R"(<immagine name="BIG/1/)" + name + R"(" bookmark=")" + std::to_string(k) +
                R"(" pos_x="0" pos_y="0" scale_x="1" scale_y="1" red="1" green="1" blue="1" brightness="1" )"
                R"(contrast="0.5" saturation="1" alpha="1"/>)";
    }
    return page + "</pagina></matrimonio>";
}

} // namespace

TEST(StationProcessPrinting, SigtermWhileAPrintRunsLosesNothing)
{
    test::TestDatabase db(test::DbKind::Sqlite);
    ASSERT_TRUE(db.Ok()) << db.Error();
    test::TempDir dir;
    DemoStation station(dir.file("station"));
    ASSERT_NO_FATAL_FAILURE(SeedStation(station, db.ConnectionString(), "", "200"));
    const std::string page = LongPage(station.root + "db/");
    const std::string connect = db.ConnectionString();

    test::StationProcess process = station.Start();
    ASSERT_TRUE(test::WaitUntilStarted(process, 30000));

    // The job comes from another station of the installation, which queues
    // the same way a print button does.
    long id = -1;
    station.Settings([&] {
        spooler::CSpoolFoto job;
        job.m_page = page;
        job.m_operator = "Tavolux";
        job.m_roll = 1;
        job.m_copies = 1;
        job.m_priority = 200;
        job.m_spoolerId = -1;
        job.m_paperMask = 1 << 15;
        job.m_product = "long";
        job.m_date = odbc::COleDateTime::GetCurrentTime();
        ASSERT_TRUE(spooler::CSpoolerSet().AddJob(job, false, &id));
    });
    const std::string state = "SELECT [STATO] FROM \"Spooler\" WHERE [ID] = " + std::to_string(id);
    const auto queuedAt = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return QueryInt(connect, state) == spooler::JobPrinting; }, 20000));
    const double toClaim = MsSince(queuedAt);
    kill(process.pid, SIGTERM);
    const auto signalled = Clock::now();
    EXPECT_EQ(test::WaitExit(process, 30000), 0);
    const double toExit = MsSince(signalled);

    // Printed and counted, or still in the queue: by the database and by the folder.
    const std::vector<std::string> files = station.PrintedFiles();
    const long story = QueryInt(connect, "SELECT COALESCE(SUM([STAMPATE]), 0) FROM \"Story\"");
    const long rows = QueryInt(connect, "SELECT COUNT(*) FROM \"Spooler\"");
    const long left = QueryInt(connect, state);
    const bool printed = files.size() == 1 && story == 1 && rows == 0;
    const bool kept = files.empty() && story == 0 && rows == 1;
    std::printf("queued to printing %.0f ms, SIGTERM to exit %.0f ms: %s\n", toClaim, toExit,
                printed ? "printed and counted" : kept ? ("kept in state " + std::to_string(left)).c_str() : "lost");
    EXPECT_TRUE(printed || kept) << files.size() << " file(s), " << story << " counted, " << rows << " row(s)";
    if (printed) {
        image::CIplImage out;
        EXPECT_TRUE(out.Load(files[0])) << files[0] << " is no whole picture";
    }
    if (!kept || left != spooler::JobPrinting)
        return;

    // A row left printing (the process ended under its print thread) goes
    // back into the queue at the next start. With a job waiting, the station
    // opens its queue window before it is ready, so the row is watched, not
    // the readiness.
    test::StationProcess again = station.Start();
    EXPECT_TRUE(WaitFor(
        [&] { return QueryInt(connect, state) == spooler::JobQueued || station.PrintedFiles().size() == 1; }, 30000));
    kill(again.pid, SIGTERM);
    EXPECT_EQ(test::WaitExit(again, 30000), 0);
    EXPECT_LE(station.PrintedFiles().size(), 1u);
}
