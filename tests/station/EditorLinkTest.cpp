#include "TestEnv.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/ipc/PeerSocket.h"
#include "platform/registry/RegistryStore.h"
#include "station/PagimoCtrl.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tvx;
using station::CPagimoCtrl;

namespace {

// A file that does not exist gives an empty vector, so TearDown also works for a test that started
// no editor.
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Plays the station's side: it answers the size question with 130 by 100, counts the calls and
// keeps what the editor sends back.
class Host : public station::ITemplateCreationHost {
public:
    bool AskTemplateSize(int& w, int& h) override
    {
        ++asked;
        w = 130;
        h = 100;
        // The size is filled in even on a cancel; only the return value tells the caller to stop.
        return !cancel;
    }
    void StopIdleTimer() override { ++idleStops; }
    std::vector<std::string> CurrentFramePhotos() override { return photos; }
    CPagimoCtrl::Owner EditorOwner() override
    {
        // The callback holds a bare pointer to this Host, so the tests declare the Host before the
        // link and it is destroyed after it.
        return [this](uint32_t command, const std::vector<uint8_t>& data) {
            received.push_back({command, std::string(data.begin(), data.end())});
        };
    }
    int asked = 0, idleStops = 0;
    bool cancel = false;
    std::vector<std::string> photos;
    std::vector<std::pair<uint32_t, std::string>> received;
};

class EditorLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = dir.file("editor.log");
        pids = dir.file("editor.pids");
        ::setenv("FAKE_EDITOR_LOG", log.c_str(), 1);
        ::setenv("FAKE_EDITOR_PIDS", pids.c_str(), 1);
        ::unsetenv("FAKE_EDITOR_MODE");
        profile::SetText(profile::general::Pagimo, Quote(FAKE_EDITOR_EXE));
        profile::SetText(profile::program::DatabasePath, dir.str() + "/db/");
        profile::SetText(profile::program::ApplicationPath, dir.str() + "/app/");
    }
    void TearDown() override
    {
        for (const std::string& p : Lines(pids)) {
            const pid_t pid = std::atoi(p.c_str());
            // atoi gives 0 for a line that is no number, and kill with pid 0 would signal the
            // whole process group of the test.
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        ::unsetenv("FAKE_EDITOR_MODE");
    }
    // The command numbers the editor received, in order.
    std::vector<int> Commands()
    {
        std::vector<int> out;
        // atoi stops at the first blank, so "13 0" gives 13 and "0 524 New Template ..." gives 0.
        for (const std::string& l : Lines(log))
            out.push_back(std::atoi(l.c_str()));
        return out;
    }

    test::TempDir dir;
    // Declaration order matters: the store takes its path from dir, and the app takes the store's
    // address.
    registry::RegistryStore store{dir.file("settings.reg")};
    app::CKeyWinApp app{&store};
    std::string log, pids;
};

} // namespace

TEST(EditorBlock, LayoutAndRefusedTexts)
{
    const auto b = CPagimoCtrl::MakeBlock("New Template", "/srv/templates/", 130.0f, 100.5f, 1);
    // Two text fields of 256 bytes, two floats and one 32-bit integer: 256 + 256 + 4 + 4 + 4 =
    // 524.
    ASSERT_EQ(b.size(), 524u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), "New Template");
    EXPECT_EQ(b[12], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 256)), "/srv/templates/");
    // 130.0f = 0x43020000 and 100.5f = 0x42C90000, little-endian.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 512, b.begin() + 524),
              (std::vector<uint8_t>{0, 0, 0x02, 0x43, 0, 0, 0xC9, 0x42, 1, 0, 0, 0}));
    EXPECT_EQ(b[255], 0);
    // A text of 255 characters and its terminating zero just fill a field; one character more
    // gives an empty block instead of a cut text.
    EXPECT_EQ(CPagimoCtrl::MakeBlock(std::string(255, 'x'), "", 0, 0, 0).size(), 524u);
    EXPECT_TRUE(CPagimoCtrl::MakeBlock(std::string(256, 'x'), "", 0, 0, 0).empty());
    EXPECT_TRUE(CPagimoCtrl::MakeBlock("", std::string(300, 'y'), 0, 0, 0).empty());
}

TEST_F(EditorLink, CreateTemplateSendsTheCommandsInOrder)
{
    Host host;
    // Three spellings of a photo path. Backslashes become slashes and only the last three parts
    // count, so "x\\OP1\\03\\foto003.jpg" ends as "OP1/03/foto003.jpg" under the images directory.
    host.photos = {"99\\12\\foto001.jpg", "OP1/03/foto002.jpg", "x\\OP1\\03\\foto003.jpg"};
    CPagimoCtrl link;
    EXPECT_TRUE(station::CreateTemplate(host, link));
    // One command 3 goes out for each photo, between 13 and 4.
    EXPECT_EQ(Commands(), (std::vector<int>{7, 0, 13, 3, 3, 3, 4, 6}));
    const auto lines = Lines(log);
    // A log line holds the command, the data length, the two texts and the three numbers; 130 and
    // 100 are the Host's answer.
    EXPECT_EQ(lines[1], "0 524 New Template | " + dir.str() + "/app/Pagimo/PageTemplate/ | 130 100 1");
    EXPECT_EQ(lines[3], "3 524 " + dir.str() + "/db/images/99/12/foto001.jpg |  | 0 0 0");
    EXPECT_EQ(lines[4], "3 524 " + dir.str() + "/db/images/OP1/03/foto002.jpg |  | 0 0 0");
    EXPECT_EQ(lines[5], "3 524 " + dir.str() + "/db/images/OP1/03/foto003.jpg |  | 0 0 0");
    EXPECT_EQ(lines[2], "13 0");
    EXPECT_EQ(host.idleStops, 1);

    // Again while the editor runs: no second process; no current frame: no 3.
    std::remove(log.c_str());
    host.photos.clear();
    EXPECT_TRUE(station::CreateTemplate(host, link));
    EXPECT_EQ(Commands(), (std::vector<int>{7, 0, 13, 4, 6}));
    // The pid file was not removed between the two runs, so one line covers both.
    EXPECT_EQ(Lines(pids).size(), 1u);

    // Cancel in the size dialog stops after command 7.
    std::remove(log.c_str());
    host.cancel = true;
    EXPECT_FALSE(station::CreateTemplate(host, link));
    EXPECT_EQ(Commands(), (std::vector<int>{7}));
    EXPECT_EQ(link.Close(), 1);
    EXPECT_FALSE(link.IsConnected());
    // Close sends command 8 as its last word to the editor.
    EXPECT_EQ(Commands().back(), 8);
}

TEST_F(EditorLink, TooLongPathIsRefusedAndTheRestGoesOn)
{
    Host host;
    // The first path is longer than the 255 characters a block field can hold, so only the second
    // photo yields a command 3.
    host.photos = {"a/b/" + std::string(300, 'p') + ".jpg", "99/12/ok.jpg"};
    CPagimoCtrl link;
    EXPECT_TRUE(station::CreateTemplate(host, link));
    EXPECT_EQ(Commands(), (std::vector<int>{7, 0, 13, 3, 4, 6}));
    EXPECT_NE(Lines(log)[3].find("/99/12/ok.jpg"), std::string::npos);
}

TEST_F(EditorLink, EndedEditorStartsAgainAtTheNextSend)
{
    Host host;
    CPagimoCtrl link;
    ASSERT_EQ(link.Launch(host.EditorOwner(), Quote(FAKE_EDITOR_EXE)), 1);
    const pid_t first = link.EditorPid();
    ::kill(first, SIGKILL);
    // Give the kernel a moment to end it.
    for (int i = 0; i < 100 && ::kill(first, 0) == 0; ++i) {
        int status;
        // A killed child stays a zombie until it is reaped, and kill(first, 0) still succeeds on a
        // zombie. Without this waitpid the loop could run its full 100 rounds of 10 ms.
        if (::waitpid(first, &status, WNOHANG) == first)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(link.SendCommand7(), 1);
    EXPECT_NE(link.EditorPid(), first);
    EXPECT_EQ(Lines(pids).size(), 2u);
    // The new editor receives only the command that found the old one gone.
    EXPECT_EQ(Commands(), (std::vector<int>{7}));
}

TEST_F(EditorLink, HungEditorTimesOutAndIsNotStartedTwice)
{
    ::setenv("FAKE_EDITOR_MODE", "hang", 1);
    Host host;
    CPagimoCtrl link;
    link.SetTimeout(300);
    ASSERT_EQ(link.Launch(host.EditorOwner(), Quote(FAKE_EDITOR_EXE)), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.SendCommand7(), 0);
    const auto spent = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the link really waited for its 300 ms, with some slack; the upper
    // one that it gave up.
    EXPECT_GE(spent, std::chrono::milliseconds(250));
    EXPECT_LT(spent, std::chrono::seconds(3));
    EXPECT_EQ(link.SendCommand4(), 0);
    EXPECT_EQ(Lines(pids).size(), 1u); // it still runs: nothing new started

    // An editor that acknowledges late: its stale acknowledgement is not
    // taken for the next command's.
    TearDown();
    // These processes are already reaped, and their numbers may be reused; the final TearDown must
    // not signal them again.
    std::remove(pids.c_str());
    ::setenv("FAKE_EDITOR_MODE", "late", 1);
    CPagimoCtrl late;
    late.SetTimeout(150);
    ASSERT_EQ(late.Launch(host.EditorOwner(), Quote(FAKE_EDITOR_EXE)), 1);
    EXPECT_EQ(late.SendCommand4(), 0);
    // The first limit is too short for the late acknowledgement and this one is long enough, so
    // the answer to 4 can turn up while the link waits for the answer to 6.
    late.SetTimeout(2000);
    EXPECT_EQ(late.SendCommand6(), 1);
}

TEST_F(EditorLink, EditorWithoutHelloIsNotConnected)
{
    ::setenv("FAKE_EDITOR_MODE", "nohello", 1);
    Host host;
    CPagimoCtrl link;
    link.SetTimeout(300);
    // Launch succeeds only after the editor's hello, so a started process alone is not enough.
    EXPECT_EQ(link.Launch(host.EditorOwner(), Quote(FAKE_EDITOR_EXE)), 0);
    EXPECT_EQ(link.SendCommand7(), 0);
    // A command line that names no program.
    CPagimoCtrl none;
    EXPECT_EQ(none.Launch(host.EditorOwner(), Quote(dir.file("missing-editor"))), 0);
}

TEST_F(EditorLink, OnlyTheStartedProcessMayConnect)
{
    ::setenv("FAKE_EDITOR_MODE", "noconnect", 1);
    Host host;
    CPagimoCtrl link;
    link.SetTimeout(1500);
    // Another process (this one) connects while the station waits for its
    // editor, and says hello: it is turned away.
    std::atomic<bool> refused{false};
    // Opened ahead of Launch, so that the path is known and the thread can connect before the
    // editor is there.
    ASSERT_TRUE(link.OpenSocket());
    const std::string path = link.SocketPath();
    std::thread intruder([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ipc::Frame hello;
            hello.command = CPagimoCtrl::kHello;
            // The hello is a proper one, so the frame's content gives no reason to turn the
            // connection away.
            ipc::WriteFrame(fd, hello, 1000);
            char c;
            // read blocks until the station closes its end, then returns 0, or -1 if the
            // connection was reset.
            refused = ::read(fd, &c, 1) <= 0; // closed by the station
        }
        ::close(fd);
    });
    EXPECT_EQ(link.Launch(host.EditorOwner(), Quote(FAKE_EDITOR_EXE)), 0);
    // The thread uses locals of this test by reference, and the flag is final only once it has
    // ended.
    intruder.join();
    EXPECT_TRUE(refused.load());
}

TEST_F(EditorLink, EditorMessageReachesTheOwner)
{
    ::setenv("FAKE_EDITOR_MODE", "reply:6", 1);
    Host host;
    CPagimoCtrl link;
    EXPECT_TRUE(station::CreateTemplate(host, link));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (host.received.empty() && std::chrono::steady_clock::now() < end) {
        // No event loop runs in this test, so it handles pending events itself until the message
        // arrives or 3 seconds pass.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.received[0].first, 74u);
    EXPECT_EQ(host.received[0].second, "done");
}
