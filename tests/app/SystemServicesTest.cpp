#include "app/RunProcess.h"
#include "app/SystemServices.h"
#include "TestEnv.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using namespace tvx;

// systemd cannot run inside the test container: a stand-in systemctl first in
// PATH records its arguments one per line and answers "show" with the unit
// state kept in a file named after the unit.
class SystemServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string script = dir.file("systemctl");
        std::ofstream(script) << "#!/bin/sh\n"
                                 "log=\"$(dirname \"$0\")/calls.log\"\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                                 "echo '--' >> \"$log\"\n"
                                 "for last in \"$@\"; do :; done\n"
                                 "if [ \"$1\" = show ]; then\n"
                                 "  f=\"$(dirname \"$0\")/state-$last\"\n"
                                 "  if [ -f \"$f\" ]; then cat \"$f\"; else printf 'LoadState=not-found\\nActiveState=inactive\\n'; fi\n"
                                 "  exit 0\n"
                                 "fi\n"
                                 "[ -f \"$(dirname \"$0\")/fail\" ] && exit 5\n"
                                 "exit 0\n";
        ::chmod(script.c_str(), 0755);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir.str() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
    std::string Calls()
    {
        std::ifstream in(dir.file("calls.log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void SetState(const std::string& unit, const std::string& text) { std::ofstream(dir.file("state-" + unit)) << text; }

    test::TempDir dir;
    std::string oldPath;
};

TEST_F(SystemServicesTest, ServiceCommandsBecomeSystemctlVerbsWithoutAShell)
{
    EXPECT_TRUE(app::RunServiceControl("tavolux-film.service", "start"));
    EXPECT_TRUE(app::RunServiceControl("tavolux-film.service", "pause"));
    EXPECT_TRUE(app::RunServiceControl("getty@tty1.service", "continue"));
    EXPECT_EQ(Calls(), "--no-ask-password\nstart\n--\ntavolux-film.service\n--\n"
                       "--no-ask-password\nfreeze\n--\ntavolux-film.service\n--\n"
                       "--no-ask-password\nthaw\n--\ngetty@tty1.service\n--\n");
    std::ofstream(dir.file("fail")) << "";
    EXPECT_FALSE(app::RunServiceControl("tavolux-film.service", "stop")); // systemctl failed
}

TEST_F(SystemServicesTest, RejectedCommandsAndNamesRunNothing)
{
    EXPECT_FALSE(app::RunServiceControl("cups.service", "config"));
    EXPECT_FALSE(app::RunServiceControl("cups; reboot", "stop"));
    EXPECT_FALSE(app::RunServiceControl("--force", "stop"));
    EXPECT_FALSE(app::RunServiceControl("", "stop"));
    EXPECT_EQ(app::GetServiceState("$(reboot)"), -1);
    EXPECT_EQ(Calls(), "");
}

TEST_F(SystemServicesTest, UnitStatesMapToServiceStates)
{
    struct Case {
        std::string state;
        int expected;
    } cases[] = {
        {"LoadState=loaded\nActiveState=active\nFreezerState=running\n", app::ServiceRunning},
        {"LoadState=loaded\nActiveState=inactive\n", app::ServiceStopped},
        {"LoadState=loaded\nActiveState=failed\n", app::ServiceStopped},
        {"LoadState=loaded\nActiveState=activating\n", app::ServiceStartPending},
        {"LoadState=loaded\nActiveState=deactivating\n", app::ServiceStopPending},
        {"LoadState=loaded\nActiveState=active\nFreezerState=frozen\n", app::ServicePaused},
        {"LoadState=loaded\nActiveState=active\nFreezerState=thawing\n", app::ServiceContinuePending},
        {"LoadState=masked\nActiveState=inactive\n", -1},
        {"garbage\n", -1},
    };
    for (const auto& c : cases) {
        SetState("unit.service", c.state);
        EXPECT_EQ(app::GetServiceState("unit.service"), c.expected) << c.state;
    }
    EXPECT_EQ(app::GetServiceState("missing.service"), -1);
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(app::GetServiceState("unit.service"), -1); // no systemctl at all
}

TEST(RunProcess, ReturnsTheExitStatusAndOutputAndEndsProgramsThatOverrun)
{
    std::string out;
    EXPECT_EQ(app::RunProcess({"printf", "%s|", "a b", "; echo x"}, &out), 0);
    EXPECT_EQ(out, "a b|; echo x|"); // arguments reach the program as they are
    EXPECT_EQ(app::RunProcess({"false"}), 1);
    EXPECT_EQ(app::RunProcess({"no-such-program-tavolux"}), -1);
    EXPECT_EQ(app::RunProcess({}), -1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(app::RunProcess({"sleep", "10"}, nullptr, std::chrono::milliseconds(200)), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(EnablePrivilege, UnknownPrivilegesAreRefused)
{
    for (const char* name : {"SeDebugPrivilege", "seshutdownprivilege", ""})
        EXPECT_FALSE(app::EnablePrivilege(name, true)) << name;
}

TEST(EnablePrivilege, ShutdownFollowsTheBootCapability)
{
    // Root in the test container holds CAP_SYS_BOOT; an unprivileged child
    // without a logind that allows it does not.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to compare with an unprivileged child";
    EXPECT_TRUE(app::EnablePrivilege("SeShutdownPrivilege", true));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::_exit(app::EnablePrivilege("SeShutdownPrivilege", true) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 1 is also right where logind lets this user power off; not the case in CI.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ListNetworkServers, WithoutAvahiTheListStaysAsItWas)
{
    // No Avahi daemon runs in the test sandbox (no system bus).
    if (::access("/run/avahi-daemon/socket", F_OK) == 0)
        GTEST_SKIP() << "an Avahi daemon runs on this machine";
    std::vector<std::string> names{"kept"};
    EXPECT_FALSE(app::ListNetworkServers(names, 500));
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

} // namespace
