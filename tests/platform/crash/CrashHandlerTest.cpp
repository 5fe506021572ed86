// Crashes end the process with exit code 2 and leave a report in the dump
// folder when it exists; the folder is never created.

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int RunVictim(const std::string& mode, const std::string& dumpPath)
{
    const std::string exe = tvx::test::SiblingProgram("crash_victim");
    const pid_t pid = fork();
    if (pid == 0) {
        execl(exe.c_str(), exe.c_str(), mode.c_str(), dumpPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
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
