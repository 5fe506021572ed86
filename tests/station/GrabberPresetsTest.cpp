// The grabber presets against film-counter servers on loopback: a live one
// (this process's server on 127.0.0.1) and stopped ones (sockets on 127.0.0.2
// and 127.0.0.3 that take connections and never answer, as a server that
// hangs). And the option dialog's buttons and clock synchronisation.

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "controls/PropCtrl.h"
#include "platform/ui/OperatorPrompt.h"
#include "spooler/RemoteCounterClient.h"
#include "spooler/RemoteCounterServer.h"
#include "station/GrabberPresets.h"
#include "station/OptionMenuDlg.h"
#include "station/PropertiesDlg.h"
#include "station/StationDialogs.h"
#include "station/SystemClock.h"
#include "PrivateBus.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>

using namespace tvx;
using namespace tvx::station;
using namespace std::chrono_literals;
using spooler::CRemoteCounterServer;
using spooler::RemoteCounterClient;

namespace {

namespace pk = profile;

// A TCP socket that listens and never accepts: connections complete and then
// hear nothing, until the client's time-out.
class SilentListener {
public:
    SilentListener(const char* address, uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Lets bind succeed while old connections on the same address and port are still in
        // TIME_WAIT.
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        // A constructor cannot return a failure, so bind and listen report through ok(), which the
        // test asserts. The kernel completes up to about 8 waiting connections by itself, without
        // an accept.
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    }
    ~SilentListener() { ::close(fd_); }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// The preset the server holds, shared by the handler and the tests; atomic so that the handler may
// run on another thread.
std::atomic<int> g_preset{1};
// Starts at a number that no test sends, so a preset that never arrived cannot pass for one that
// did.
std::atomic<int> g_received{-100};

// Gives each test a live counter server on a free loopback port, with the profile pointing at that
// port, and a scripted prompt that records what the operator would be told.
class GrabberTest : public testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<app::CKeyWinApp>();
        prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
        ui::OperatorPrompt::Install(prompt);
        // Port 0 makes the system pick a free port; the real number is written back below, once
        // the server listens.
        pk::SetInt(pk::film::FilmCounterPort, 0);
        pk::SetText(pk::film::FilmCounterListen, "127.0.0.1");
        // The grabber's presets: -1 asks, anything else sets.
        CRemoteCounterServer::SetValueHandler([](uint8_t* payload) {
            int32_t v;
            // The four payload bytes carry the request in and the answer out. With the preset at
            // 1, a payload of -1 comes back as 1; a payload of 2 is stored and comes back as 2.
            std::memcpy(&v, payload, 4);
            if (v == -1) {
                v = g_preset.load();
            } else {
                g_received = v;
                g_preset = v;
            }
            std::memcpy(payload, &v, 4);
        });
        server = std::make_unique<CRemoteCounterServer>();
        // The port is known only when the server is ready, so this wait comes before
        // ListeningPort.
        ASSERT_TRUE(CRemoteCounterServer::WaitUntilReady(5s));
        port = CRemoteCounterServer::ListeningPort();
        ASSERT_NE(port, 0);
        pk::SetInt(pk::film::FilmCounterPort, port);
    }
    void TearDown() override
    {
        // The server stops before its handler is taken away, so no request meets an empty handler.
        // For a test that already stopped the server this reset does nothing.
        server.reset();
        CRemoteCounterServer::SetValueHandler({});
        // The prompt is installed globally; a fresh one keeps this test's answers and log out of
        // the next test.
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
    }

    std::unique_ptr<app::CKeyWinApp> app;
    std::shared_ptr<ui::ScriptedOperatorPrompt> prompt;
    std::unique_ptr<CRemoteCounterServer> server;
    uint16_t port = 0;
};

} // namespace

TEST(GrabberHosts, SplitList)
{
    EXPECT_EQ(SplitHostList(""), std::vector<std::string>{});
    // Blanks around a name are trimmed and empty entries dropped, including the one after the last
    // semicolon.
    EXPECT_EQ(SplitHostList("a; b ;;c;"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(GrabberTest, LiveHostGetsARowStoppedOnesCostOneTimeOut)
{
    // The profile has one port for all hosts, so the silent listeners must use the live server's.
    SilentListener dead2("127.0.0.2", port), dead3("127.0.0.3", port);
    ASSERT_TRUE(dead2.ok() && dead3.ok());
    // The live host stands in the middle, so its host index is 1 while its row is the first in the
    // grid.
    pk::SetText(pk::program::GrabberName, "127.0.0.2;127.0.0.1;127.0.0.3");
    g_preset = 1;

    const auto start = std::chrono::steady_clock::now();
    CGrabberPresets dlg;
    dlg.show();
    EXPECT_EQ(dlg.HostCount(), 3);
    controls::EPropListCtrl* list = dlg.Grid()->ListCtrl();
    // The live host's row comes as soon as it answers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->VisibleRows().size() == 1; }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    auto* row = dynamic_cast<controls::EPropertyCombo*>(list->VisibleRows()[0]);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetName(), "127.0.0.1");
    // The preset number is an index into the choices: 1 shows "Low Light" and 2 shows "High
    // Light".
    EXPECT_EQ(row->GetTextValue(), "Low Light");
    ASSERT_EQ(row->Choices().size(), 3u);
    EXPECT_EQ(row->Choices()[2].text, "High Light");

    // Both stopped hosts run out at the same time: one time-out in all.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Outstanding() == 0; }, 20000));
    const auto opened = std::chrono::steady_clock::now() - start;
    EXPECT_GE(opened, RemoteCounterClient::kTimeout - 1s);
    // Asking the two stopped hosts one after the other would take two time-outs; a limit of one
    // and a half proves that the waits overlap.
    EXPECT_LT(opened, RemoteCounterClient::kTimeout * 3 / 2);
    EXPECT_EQ(list->VisibleRows().size(), 1u);

    // A change goes to the live host; the row waits for its answer.
    QSignalSpy answered(&dlg, &CGrabberPresets::changeAnswered);
    // Choose returns false because the new value is not taken yet. The row keeps its old text and
    // stays disabled until the host has answered.
    EXPECT_FALSE(row->Choose(2));
    // Takes the host's place in the list, not the row number.
    EXPECT_TRUE(dlg.IsPending(1));
    EXPECT_FALSE(row->IsEnabled());
    EXPECT_EQ(row->GetTextValue(), "Low Light");
    ASSERT_TRUE(answered.wait(5000));
    // The signal's second argument tells whether the host took the change.
    EXPECT_TRUE(answered.at(0).at(1).toBool());
    EXPECT_EQ(g_received.load(), 2);
    EXPECT_EQ(row->GetTextValue(), "High Light");
    EXPECT_TRUE(row->IsEnabled());
    EXPECT_EQ(prompt->Count(), 0u);

    // The host goes away: the change is not taken and the operator is told.
    server.reset();
    // Choose returns false here as it did for the change that worked, so only the signal tells the
    // two apart.
    EXPECT_FALSE(row->Choose(0));
    ASSERT_TRUE(answered.wait(12000));
    EXPECT_FALSE(answered.at(1).at(1).toBool());
    EXPECT_EQ(row->GetTextValue(), "High Light");
    EXPECT_EQ(prompt->Count(), 1u);
}

TEST_F(GrabberTest, NoHostNoRow)
{
    pk::SetText(pk::program::GrabberName, "");
    CGrabberPresets dlg;
    // An empty list gives no host at all, not one host with an empty name, so no request is
    // outstanding.
    EXPECT_EQ(dlg.HostCount(), 0);
    EXPECT_EQ(dlg.Outstanding(), 0);
    EXPECT_EQ(dlg.Grid()->ListCtrl()->VisibleRows().size(), 0u);
    EXPECT_EQ(dlg.GetEmptyText(), "NO PROPERTIES");
}

namespace {

// Stands in for the system clock, so that the tests never change the machine's time.
class RecordingClock : public IClockControl {
public:
    bool SetTime(int64_t us, std::string& error) override
    {
        // Recorded before the permission is looked at, so a refused call changes it too.
        set = us;
        if (!allowed)
            error = "not allowed";
        return allowed;
    }
    bool allowed = true;
    int64_t set = 0;
};

class OptionHost : public IOptionMenuHost {
public:
    void ShowReport() override { ++reports; }
    void ShowSpooler(const std::string& t, const std::string& d, int type) override
    {
        title = t;
        detail = d;
        spoolerType = type;
    }
    IStationFrame* Frame() override { return nullptr; }
    IClockControl& Clock() override { return clock; }
    RecordingClock clock;
    int reports = 0;
    // detail starts as "unset" so that the empty text expected later proves that ShowSpooler was
    // called.
    std::string title, detail = "unset";
    int spoolerType = 0;
};

} // namespace

TEST_F(GrabberTest, OptionDialogButtons)
{
    OptionHost host;
    COptionMenuDlg dlg(host);
    dlg.InitDialog();
    // Each button's object name is its control id in decimal.
    auto button = [&](int id) { return dlg.findChild<QPushButton*>(QString::number(id)); };
    button(COptionMenuDlg::IDC_REPORT)->click();
    EXPECT_EQ(host.reports, 1);
    button(COptionMenuDlg::IDC_SPOOLER)->click();
    EXPECT_EQ(host.title, "VELOCIMO: Spooler di stampa");
    EXPECT_EQ(host.detail, "");
    EXPECT_EQ(host.spoolerType, 16);
    QString opened;
    // The click on the settings button blocks in a modal dialog, so the timer is set beforehand
    // and fires inside that dialog's loop. It notes the name and rejects the dialog; without it
    // the click would not return.
    QTimer::singleShot(100, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            opened = w->objectName();
            static_cast<QDialog*>(w)->reject();
        }
    });
    button(COptionMenuDlg::IDC_SETTINGS)->click();
    EXPECT_EQ(opened, "103");
    EXPECT_EQ(button(COptionMenuDlg::IDC_CLOSE)->text(), "Chiudi");
}

TEST_F(GrabberTest, SyncTimeFromTheFirstGrabber)
{
    OptionHost host;
    COptionMenuDlg dlg(host);
    QSignalSpy synced(&dlg, &COptionMenuDlg::clockSynced);

    pk::SetText(pk::program::GrabberName, "");
    dlg.OnSyncTime();
    // With no grabber the signal comes before OnSyncTime returns, so there is nothing to wait for.
    ASSERT_EQ(synced.count(), 1);
    EXPECT_FALSE(synced.at(0).at(0).toBool());
    EXPECT_EQ(host.clock.set, 0);

    // Its time, set through the clock; a shell never runs.
    pk::SetText(pk::program::GrabberName, "127.0.0.1;127.0.0.9");
    dlg.OnSyncTime();
    ASSERT_TRUE(synced.wait(5000));
    EXPECT_TRUE(synced.at(1).at(0).toBool());
    // Milliseconds times 1000 give the microseconds the clock works in; the tolerance below is 5
    // seconds.
    const int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    EXPECT_LT(std::llabs(host.clock.set - now), 5'000'000);

    // Not allowed: the operator is told, nothing else happens.
    host.clock.allowed = false;
    prompt->ClearLog();
    dlg.OnSyncTime();
    ASSERT_TRUE(synced.wait(5000));
    // The spy keeps all earlier signals, so each attempt has its own index: 0 no grabber, 1 set, 2
    // refused, 3 host gone.
    EXPECT_FALSE(synced.at(2).at(0).toBool());
    ASSERT_EQ(prompt->Count(), 1u);
    EXPECT_NE(prompt->Log()[0].text.find("non può impostare"), std::string::npos);

    // A host that is not there.
    server.reset();
    prompt->ClearLog();
    dlg.OnSyncTime();
    ASSERT_TRUE(synced.wait(12000));
    EXPECT_FALSE(synced.at(3).at(0).toBool());
    // The message names the host that did not answer, the first in the list.
    EXPECT_NE(prompt->Log().at(0).text.find("127.0.0.1"), std::string::npos);
}

TEST(TimedatedClock, UnreachableBusIsAnError)
{
    // Nothing listens at this path, so the call must fail with a text and not pass silently.
    TimedatedClock clock("unix:path=/nonexistent/bus");
    std::string error;
    EXPECT_FALSE(clock.SetTime(0, error));
    EXPECT_FALSE(error.empty());
}

TEST(TimedatedClock, SetTimeReachesTimedatedWithoutAskingTheUser)
{
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "allowed");
        tvx::test::PrivateBusService timedated(FAKE_TIMEDATED_EXE, refuse);
        ASSERT_TRUE(timedated.Ready());
        TimedatedClock clock(timedated.Address());
        std::string error;
        // In microseconds: 1,700,000,000 seconds and 123,456 microseconds, with a fraction that
        // would show any rounding.
        EXPECT_EQ(clock.SetTime(1'700'000'000'123'456, error), !refuse) << error;
        // The same single call is expected when the service refuses: no second try, and no request
        // for a password dialog.
        EXPECT_EQ(timedated.Calls(),
                  std::vector<std::string>{"SetTime 1700000000123456 relative=false interactive=false"});
        if (refuse) {
            // The service's own error text reaches the caller.
            EXPECT_NE(error.find("Interactive authentication required"), std::string::npos) << error;
        }
    }
}
