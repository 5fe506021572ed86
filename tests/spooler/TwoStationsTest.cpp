// Two spooling stations in two processes on one PostgreSQL database print a
// queue of 200 jobs. Each job prints once; one station killed with SIGKILL in
// the middle loses nothing: at its restart its own claimed jobs go back to
// the queue and the other station's stay with it.
//
// The stations run on one machine. With different "Spooler ID"s they are two
// stations by name alone; with the same "Spooler ID" they differ only by the
// instance identity that each claim carries, and that case needs it.

#include "DbTestEnv.h"
#include "TestEnv.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "image/IplImage.h"
#include "platform/odbc/OdbcStatement.h"
#include "platform/ui/OperatorPrompt.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SpoolerSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tvx::test {
namespace {

namespace fs = std::filesystem;
constexpr int kJobs = 200;

struct Station {
    std::string root;
    std::string id, min, max;
    pid_t pid = -1;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Spawn(Station& s, const std::string& connection)
{
    fs::create_directories(s.root);
    const std::string program = SiblingProgram("spooler_station");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("TAVOLUX_ROOT", (s.root + "/").c_str(), 1);
        ::setenv("TAVOLUX_REGISTRY", (s.root + "/registry.reg").c_str(), 1);
        const int fd = ::open((s.root + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(fd, 1);
        std::vector<std::string> args{program, connection, s.id, s.min, s.max};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    s.pid = pid;
}

bool WaitReady(const Station& s, int times)
{
    for (int i = 0; i < 3000; ++i) {
        const std::string out = ReadAll(s.root + "/out.txt");
        int n = 0;
        for (size_t p = out.find("ready\n"); p != std::string::npos; p = out.find("ready\n", p + 1))
            ++n;
        if (n >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string ClaimName(const Station& s)
{
    const std::string out = ReadAll(s.root + "/out.txt");
    const size_t p = out.rfind("claim ");
    return p == std::string::npos ? "" : out.substr(p + 6, out.find('\n', p) - p - 6);
}

// The job numbers of the files in the station's PrintOut folder.
std::vector<int> Printed(const Station& s)
{
    std::vector<int> jobs;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(s.root + "/PrintOut", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("image", 0) != 0 || e.path().extension() != ".jpg")
            continue;
        image::CIplImage img;
        if (img.Load(e.path().string(), 0))
            jobs.push_back(img.GetWidth() - 64);
    }
    return jobs;
}

void Stop(Station& s, int sig)
{
    if (s.pid <= 0)
        return;
    ::kill(s.pid, sig);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    if (sig == SIGTERM)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.root;
    s.pid = -1;
}

class TwoStations : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        db_ = std::make_unique<TestDatabase>(DbKind::Postgres);
        ASSERT_TRUE(db_->Ok()) << db_->Error();
        profile::SetText(profile::database::OdbcDefaultConnection, db_->ConnectionString());
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
        ASSERT_TRUE(spooler::EnsureSharedTables());
    }
    void TearDown() override
    {
        Stop(a_, SIGKILL);
        Stop(b_, SIGKILL);
    }
    long QueryInt(const std::string& sql)
    {
        odbc::OdbcConnection c;
        c.Open(db_->ConnectionString());
        odbc::OdbcStatement st(c);
        st.ExecuteDirect(sql);
        return st.Fetch() ? st.GetInt(1) : -999;
    }
    // [ID] -> job number of the rows now claimed by that station process.
    std::map<long, int> Claimed(const std::string& name)
    {
        odbc::OdbcConnection c;
        c.Open(db_->ConnectionString());
        odbc::OdbcStatement st(c);
        st.Prepare("SELECT [ID], [PAGE] FROM \"Spooler\" WHERE [STATO] = 1 AND [ISTANZA_STAMPA] = ?");
        st.BindText(1, name);
        st.Execute();
        std::map<long, int> rows;
        while (st.Fetch())
            rows[st.GetInt(1)] = std::atoi(st.GetText(2).c_str() + 4);
        return rows;
    }

    app::CKeyWinApp app_;
    std::unique_ptr<TestDatabase> db_;
    Station a_, b_;
};

TEST_P(TwoStations, EveryJobPrintsOnceAndAKilledStationLosesNothing)
{
    const bool sameId = GetParam();
    for (int n = 0; n < kJobs; ++n) {
        spooler::CSpoolFoto job;
        job.m_page = "job-" + std::to_string(n);
        job.m_operator = "OP1";
        job.m_copies = 1;
        job.m_paperMask = 1 << 15;
        job.m_priority = 200;
        job.m_spoolerId = -1;
        ASSERT_TRUE(spooler::CSpoolerSet().AddJob(job, false));
    }
    TempDir dir;
    a_ = {dir.file("a"), sameId ? "0" : "-1", "-1", "-1"};
    b_ = {dir.file("b"), "0", "-1", "-1"};
    Spawn(a_, db_->ConnectionString());
    Spawn(b_, db_->ConnectionString());
    ASSERT_TRUE(WaitReady(a_, 1));
    ASSERT_TRUE(WaitReady(b_, 1));
    const std::string claimA = ClaimName(a_), claimB = ClaimName(b_);
    ASSERT_FALSE(claimA.empty());
    if (claimA == claimB)
        FAIL() << "two station processes claim jobs under one identity \"" << claimA << "\"";

    // Half way through, station A dies without a word.
    for (int i = 0; i < 6000 && Printed(a_).size() + Printed(b_).size() < 70; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Stop(a_, SIGKILL);
    const std::map<long, int> heldByA = Claimed(claimA), heldByB = Claimed(claimB);
    EXPECT_LE(heldByA.size(), 1u);  // one unit: one job in print at a time
    const long left = QueryInt("SELECT COUNT(*) FROM \"Spooler\"");
    EXPECT_GT(left, 20) << "the queue ran dry before the kill";
    std::printf("at the kill: %zu job(s) held by A, %zu by B, %ld left\n", heldByA.size(), heldByB.size(), left);

    // At its restart A takes back only what it held.
    Spawn(a_, db_->ConnectionString());
    ASSERT_TRUE(WaitReady(a_, 2));
    {
        odbc::OdbcConnection c;
        c.Open(db_->ConnectionString());
        for (auto [id, n] : heldByB) {
            odbc::OdbcStatement st(c);
            st.Prepare("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?");
            st.BindInt(1, int32_t(id));
            st.Execute();
            if (st.Fetch())
                EXPECT_NE(st.GetInt(1), 0) << "B's job " << n << " was put back by A";
        }
    }
    for (int i = 0; i < 12000 && QueryInt("SELECT COUNT(*) FROM \"Spooler\"") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Spooler\""), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Stop(a_, SIGTERM);
    Stop(b_, SIGTERM);

    std::map<int, int> times;
    const std::vector<int> byA = Printed(a_), byB = Printed(b_);
    for (int n : byA)
        ++times[n];
    for (int n : byB)
        ++times[n];
    EXPECT_GT(byA.size(), 10u);
    EXPECT_GT(byB.size(), 10u);
    std::set<int> inPrintAtKill;
    for (auto [id, n] : heldByA)
        inPrintAtKill.insert(n);
    for (int n = 0; n < kJobs; ++n) {
        EXPECT_GE(times[n], 1) << "job " << n << " was lost";
        // Only the job A had in print when it died may have come out twice
        // (printed, then killed before its row was deleted).
        EXPECT_LE(times[n], inPrintAtKill.count(n) ? 2 : 1) << "job " << n;
    }
    for (auto [id, n] : heldByB)
        EXPECT_EQ(std::count(byB.begin(), byB.end(), n), 1) << "B's job " << n;
    const long counted = QueryInt("SELECT SUM([STAMPATE]) FROM \"Story\" WHERE [FORMATO_CARTA] = 15");
    EXPECT_GE(counted, kJobs);
    EXPECT_LE(counted, static_cast<long>(byA.size() + byB.size()));
}

INSTANTIATE_TEST_SUITE_P(Stations, TwoStations, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "SameSpoolerId" : "DistinctIds"; });

} // namespace
} // namespace tvx::test
