// Crashes end the process with exit code 2 and leave a report in the dump
// folder when it exists; the folder is never created.

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int WaitVictim(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

int RunVictim(const std::string& mode, const std::string& dumpPath)
{
    const std::string exe = tvx::test::SiblingProgram("crash_victim");
    const pid_t pid = fork();
    if (pid == 0) {
        execl(exe.c_str(), exe.c_str(), mode.c_str(), dumpPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return WaitVictim(pid);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(CrashHandler, EachCrashKindExitsTwoWithAReport)
{
    struct Case {
        const char* mode;
        const char* signal;
    } cases[] = {
        {"segv", "SIGSEGV"}, {"abort", "SIGABRT"}, {"fpe", "SIGFPE"}, {"thread-exception", "C++ exception"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        tvx::test::TempDir dir;
        fs::create_directories(dir.path() / "MiniDump");
        const std::string dump = (dir.path() / "MiniDump" / "Tavolux.dmp").string();
        EXPECT_EQ(RunVictim(c.mode, dump), 2);
        ASSERT_TRUE(fs::exists(dump));
        const std::string report = ReadFile(dump);
        EXPECT_NE(report.find(c.signal), std::string::npos) << report.substr(0, 200);
        EXPECT_NE(report.find("backtrace:"), std::string::npos);
        EXPECT_NE(report.find("memory map:"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(stat(dump.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(fs::exists(dump + ".tmp"));
    }
}

// A second thread that fails while the first one's report is being written
// waits for that report: the process still ends with code 2 and the whole
// report. The report's temporary file is a FIFO here, so the first report
// stays open until the test reads it.
TEST(CrashHandler, ConcurrentCrashKeepsTheFirstReport)
{
    for (const char* kind : {"segv", "abort", "exception"}) {
        SCOPED_TRACE(kind);
        tvx::test::TempDir dir;
        fs::create_directories(dir.path() / "MiniDump");
        const std::string dump = (dir.path() / "MiniDump" / "Tavolux.dmp").string();
        ASSERT_EQ(mkfifo((dump + ".tmp").c_str(), 0600), 0);
        const std::string exe = tvx::test::SiblingProgram("crash_victim");
        const std::string mode = std::string("concurrent-") + kind;
        const pid_t pid = fork();
        if (pid == 0) {
            execl(exe.c_str(), exe.c_str(), mode.c_str(), dump.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(1000 * 1000); // the second thread has failed by now
        const int fifo = open((dump + ".tmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        std::string report;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            pollfd pfd{fifo, POLLIN, 0};
            if (poll(&pfd, 1, 200) <= 0) {
                if (std::chrono::steady_clock::now() > deadline)
                    break;
                continue;
            }
            char buf[4096];
            const ssize_t n = read(fifo, buf, sizeof buf);
            if (n > 0)
                report.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EAGAIN)
                break;
        }
        close(fifo);
        EXPECT_EQ(WaitVictim(pid), 2);
        EXPECT_NE(report.find("backtrace:"), std::string::npos) << report.substr(0, 200);
        EXPECT_NE(report.find("memory map:"), std::string::npos);
    }
}

TEST(CrashHandler, MissingFolderStillExitsTwoWithoutADump)
{
    tvx::test::TempDir dir;
    const fs::path folder = dir.path() / "MiniDump";
    EXPECT_EQ(RunVictim("segv", (folder / "Tavolux.dmp").string()), 2);
    EXPECT_FALSE(fs::exists(folder));
}

TEST(CrashHandler, SecondDumpReplacesTheFirst)
{
    tvx::test::TempDir dir;
    fs::create_directories(dir.path() / "MiniDump");
    const std::string dump = (dir.path() / "MiniDump" / "Tavolux.dmp").string();
    {
        std::ofstream old(dump);
        old << "an older dump that is much longer than nothing at all";
    }
    chmod(dump.c_str(), 0644);
    EXPECT_EQ(RunVictim("abort", dump), 2);
    const std::string report = ReadFile(dump);
    EXPECT_EQ(report.find("older dump"), std::string::npos);
    EXPECT_NE(report.find("SIGABRT"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CrashHandler, CleanExitIsUntouched)
{
    tvx::test::TempDir dir;
    fs::create_directories(dir.path() / "MiniDump");
    const std::string dump = (dir.path() / "MiniDump" / "Tavolux.dmp").string();
    EXPECT_EQ(RunVictim("clean", dump), 0);
    EXPECT_FALSE(fs::exists(dump));
}
