// The film counter: its message, the server and client over the local socket
// and loopback TCP, the "localhost" shortcuts, and power-off through a
// stand-in logind on a private bus.

#include "TestEnv.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/StationPaths.h"
#include "platform/net/AuthExchange.h"
#include "platform/net/PowerControl.h"
#include "platform/net/SecretKey.h"
#include "platform/net/Socket.h"
#include "platform/registry/RegistryStore.h"
#include "spooler/CounterMessage.h"
#include "spooler/RemoteCounterClient.h"
#include "spooler/RemoteCounterServer.h"
#include "PrivateBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using tvx::net::Endpoint;
using tvx::net::ExchangeResult;
using tvx::spooler::CounterMessage;
using tvx::spooler::CRemoteCounterServer;
using tvx::spooler::RemoteCounterClient;
namespace film = tvx::profile::film;

std::vector<int> ReadNumbers(const std::string& path)
{
    std::vector<int> numbers;
    std::ifstream in(path);
    int n;
    while (in >> n)
        numbers.push_back(n);
    return numbers;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& stdoutFile = {})
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

tvx::net::SecretKey InstallationKey()
{
    tvx::net::SecretKey key;
    EXPECT_TRUE(tvx::spooler::LoadFilmCounterKey(key, false));
    return key;
}

// A client that drives the socket itself, to send what a station never would.
class RawClient {
public:
    explicit RawClient(const Endpoint& to) : fd_(tvx::net::Connect(to, tvx::net::DeadlineIn(2s))) {}
    bool Connected() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    bool ReadChallenge(std::vector<uint8_t>& nonce, std::chrono::milliseconds wait = 2s)
    {
        uint8_t c[tvx::net::kChallengeSize];
        if (tvx::net::ReadExact(fd_.get(), c, sizeof c, tvx::net::DeadlineIn(wait)) != tvx::net::IoResult::Ok)
            return false;
        nonce.assign(c + tvx::net::kChallengeNonceOffset, c + tvx::net::kChallengeSize);
        return true;
    }
    bool Send(const std::vector<uint8_t>& bytes)
    {
        return tvx::net::WriteAll(fd_.get(), bytes.data(), bytes.size(), tvx::net::DeadlineIn(2s)) ==
               tvx::net::IoResult::Ok;
    }
    // Reads a reply frame's payload; false when the server closed instead.
    bool ReadReply(std::vector<uint8_t>& payload, std::chrono::milliseconds wait = 2s)
    {
        uint8_t len[2];
        const auto deadline = tvx::net::DeadlineIn(wait);
        if (tvx::net::ReadExact(fd_.get(), len, 2, deadline) != tvx::net::IoResult::Ok)
            return false;
        payload.resize(len[0] | (len[1] << 8));
        uint8_t mac[tvx::net::kMacSize];
        return tvx::net::ReadExact(fd_.get(), payload.data(), payload.size(), deadline) == tvx::net::IoResult::Ok &&
               tvx::net::ReadExact(fd_.get(), mac, sizeof mac, deadline) == tvx::net::IoResult::Ok;
    }
    // True when the server closed the connection within wait.
    bool ClosedByServer(std::chrono::milliseconds wait)
    {
        uint8_t b;
        return tvx::net::ReadExact(fd_.get(), &b, 1, tvx::net::DeadlineIn(wait)) == tvx::net::IoResult::Closed;
    }

private:
    tvx::net::Fd fd_;
};

class FilmCounterTest : public testing::Test {
protected:
    void SetUp() override
    {
        tvx::profile::SetInt(film::FilmCounterPort, 0);
        tvx::profile::SetText(film::FilmCounterListen, "127.0.0.1");
    }
    void TearDown() override
    {
        server_.reset();
        CRemoteCounterServer::SetValueHandler({});
        CRemoteCounterServer::SetPowerControl(nullptr);
        CRemoteCounterServer::SetReadTimeout(10s);
    }

    // Starts the server and points the clients' port setting at it.
    void StartServer(const std::string& suffix = "T")
    {
        server_ = std::make_unique<CRemoteCounterServer>(suffix);
        ASSERT_TRUE(CRemoteCounterServer::WaitUntilReady(5s));
        port_ = CRemoteCounterServer::ListeningPort();
        ASSERT_NE(port_, 0);
        tvx::profile::SetInt(film::FilmCounterPort, port_);
        suffix_ = suffix;
    }
    Endpoint Local() const { return Endpoint::Unix(tvx::spooler::CounterSocketPath(suffix_)); }
    Endpoint Tcp() const { return Endpoint::Tcp("127.0.0.1", port_); }
    std::string Service() const { return tvx::spooler::CounterServiceName(suffix_); }
    // "Next Film Number" as the settings file holds it, read afresh as another
    // process would read it; -999 when missing.
    int StoredNext()
    {
        tvx::registry::RegistryStore saved(app_.Store().FilePath());
        const auto v = saved.GetValue(app_.SectionKeyPath(film::Section), "Next Film Number");
        return v && v->type == tvx::registry::ValueType::Dword ? static_cast<int>(v->dword) : -999;
    }

    // A complete exchange of raw bytes; false when the server closed instead of replying.
    static bool RawExchange(const Endpoint& to, const tvx::net::SecretKey& key, const std::string& service,
                            const CounterMessage& m, CounterMessage* reply = nullptr)
    {
        RawClient c(to);
        std::vector<uint8_t> nonce, payload;
        if (!c.Connected() || !c.ReadChallenge(nonce))
            return false;
        if (!c.Send(tvx::net::SignedRequest(key, nonce.data(), service, m.bytes)) || !c.ReadReply(payload))
            return false;
        if (reply && payload.size() == reply->bytes.size())
            std::memcpy(reply->bytes.data(), payload.data(), payload.size());
        return true;
    }

    tvx::app::CKeyWinApp app_;
    std::unique_ptr<CRemoteCounterServer> server_;
    uint16_t port_ = 0;
    std::string suffix_;
};

TEST(CounterMessage, LayoutByteForByte)
{
    CounterMessage m = CounterMessage::Request(tvx::spooler::kCounterSet);
    m.SetInt(0x01020304);
    const std::array<uint8_t, 24> expected = {0x42, 0x45, 0x55, 0x44, 0x02, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(m.bytes, expected);
    EXPECT_EQ(m.Tag(), 0x44554542u);
    m.SetInt(-2);
    EXPECT_EQ(m.Int(), -2);
    EXPECT_EQ(m.bytes[5], 0xFE);
    EXPECT_EQ(m.bytes[8], 0xFF);

    CounterMessage t = CounterMessage::Request(tvx::spooler::kCounterServerTime);
    t.SetDate(1.5); // 0x3FF8000000000000, little-endian at 5
    const std::array<uint8_t, 8> date = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    EXPECT_TRUE(std::equal(date.begin(), date.end(), t.bytes.begin() + 5));
    EXPECT_EQ(t.Date(), 1.5);
    EXPECT_TRUE(std::all_of(t.bytes.begin() + 13, t.bytes.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(t.IsReply());
    t.SetCommand(0xFF);
    EXPECT_TRUE(t.IsReply());
}

TEST(CounterClient, PipeNameAndColonRule)
{
    struct Case {
        const char* arg;
        const char* pipe;
        const char* host;
        const char* suffix;
    } cases[] = {
        {"localhost", "\\\\localhost\\pipe\\remotecounter", "localhost", ""},
        {"localhost:2", "\\\\localhost\\pipe\\remotecounter2", "localhost", "2"},
        {"kiosk:", "\\\\kiosk:\\pipe\\remotecounter", "kiosk:", ""},        // last character: whole
        {":2", "\\\\:2\\pipe\\remotecounter", ":2", ""},                    // first character: whole
        {"a:b:c", "\\\\a\\pipe\\remotecounterb:c", "a", "b:c"},             // first colon only
        {"192.0.2.7:x", "\\\\192.0.2.7\\pipe\\remotecounterx", "192.0.2.7", "x"},
        {"[::1]:2", "\\\\[::1]\\pipe\\remotecounter2", "[::1]", "2"},       // after the brackets
        {"[fe80::1]", "\\\\[fe80::1]\\pipe\\remotecounter", "[fe80::1]", ""},
        {"[::1]:", "\\\\[::1]:\\pipe\\remotecounter", "[::1]:", ""},
    };
    for (const Case& c : cases) {
        std::string host, suffix;
        RemoteCounterClient::SplitHost(c.arg, host, suffix);
        EXPECT_EQ(RemoteCounterClient::GetPipeName(c.arg), c.pipe) << c.arg;
        EXPECT_EQ(host, c.host) << c.arg;
        EXPECT_EQ(suffix, c.suffix) << c.arg;
    }
}

TEST_F(FilmCounterTest, CommandsAndRepliesOverBothSockets)
{
    StartServer();
    CRemoteCounterServer::SetValueHandler([](uint8_t* payload) {
        payload[0] ^= 0xFF;
        payload[15] = 0x5A;
    });
    const tvx::net::SecretKey key = InstallationKey();
    for (const Endpoint& to : {Local(), Tcp()}) {
        SCOPED_TRACE(to.Describe());
        app_.WriteProfileInt(film::Section, "Next Film Number", 7);
        struct Case {
            uint8_t command;
            int32_t sent;
            int32_t replied; // the integer at 5 in the reply
            int storedAfter;
        } cases[] = {
            {0, 0, 7, 7},
            {1, 0, 7, 8},
            {1, 0, 8, 9},
            {2, 41, 41, 41},
            {5, 0x00000010, 0x000000EF, 41},
            {6, 1234, 1234, 41},   // outside 0..5: answered, nothing done
            {0x7F, -5, -5, 41},
        };
        for (const Case& c : cases) {
            CounterMessage m = CounterMessage::Request(c.command), reply;
            m.SetInt(c.sent);
            ASSERT_TRUE(RawExchange(to, key, Service(), m, &reply)) << int(c.command);
            EXPECT_EQ(reply.Tag(), tvx::spooler::kCounterTag);
            EXPECT_EQ(reply.Command(), 0xFF);
            EXPECT_EQ(reply.Int(), c.replied) << int(c.command);
            EXPECT_EQ(StoredNext(), c.storedAfter) << int(c.command);
            if (c.command == 5) {
                EXPECT_EQ(reply.bytes[5 + 15], 0x5A);
            }
        }
    }
    // Through the client: the time is the server's local time as an OLE date.
    tvx::odbc::COleDateTime now = tvx::odbc::COleDateTime::GetCurrentTime(), served;
    RemoteCounterClient client;
    ASSERT_TRUE(client.GetServerTime(served, "127.0.0.1:T"));
    EXPECT_LT(std::fabs(served.Days() - now.Days()) * 86400.0, 5.0);
    int value = 0;
    ASSERT_TRUE(client.GetFilmNumber(value, "localhost:T"));
    EXPECT_EQ(value, 41);
    ASSERT_TRUE(client.SetFilmNumber(100, "127.0.0.1:T"));
    ASSERT_TRUE(client.NextFilmNumber(value, "localhost:T"));
    EXPECT_EQ(value, 100);
    int v = 3;
    ASSERT_TRUE(client.SendValue(&v, "127.0.0.1:T"));
    EXPECT_EQ(v, 3 ^ 0xFF);
    uint8_t bytes[20] = {1, 2, 3};
    ASSERT_TRUE(client.SendBytes(bytes, sizeof bytes, "localhost:T"));
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[15], 0x5A);
    EXPECT_EQ(bytes[16], 0); // beyond 16 bytes nothing is sent or copied back
}

TEST_F(FilmCounterTest, WrongTagOrBadFramesEndOnlyThatConnection)
{
    StartServer();
    const tvx::net::SecretKey key = InstallationKey();
    app_.WriteProfileInt(film::Section, "Next Film Number", 5);

    // A wrong tag: closed without a reply, nothing done.
    CounterMessage bad = CounterMessage::Request(1);
    bad.bytes[0] = 0x43;
    EXPECT_FALSE(RawExchange(Local(), key, Service(), bad));
    // A message that is not 24 bytes long.
    {
        RawClient c(Local());
        std::vector<uint8_t> nonce, reply;
        ASSERT_TRUE(c.ReadChallenge(nonce));
        const std::vector<uint8_t> shortMessage(20, 0x42);
        ASSERT_TRUE(c.Send(tvx::net::SignedRequest(key, nonce.data(), Service(), shortMessage)));
        EXPECT_FALSE(c.ReadReply(reply));
    }
    // Another listener's suffix.
    EXPECT_FALSE(RawExchange(Local(), key, tvx::spooler::CounterServiceName("U"), CounterMessage::Request(1)));
    // A length beyond the limits.
    {
        RawClient c(Tcp());
        std::vector<uint8_t> nonce;
        ASSERT_TRUE(c.ReadChallenge(nonce));
        ASSERT_TRUE(c.Send({200}));
        EXPECT_TRUE(c.ClosedByServer(2s));
    }
    EXPECT_EQ(StoredNext(), 5);
    int value = 0;
    RemoteCounterClient client;
    ASSERT_TRUE(client.NextFilmNumber(value, "localhost:T"));
    EXPECT_EQ(value, 5);
}

TEST_F(FilmCounterTest, ClientRefusesRepliesThatAreNotReplies)
{
    // A listener of our own that answers with what the test wants.
    std::string error;
    const std::string path = tvx::spooler::CounterSocketPath("F");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    tvx::net::Fd listener = tvx::net::ListenUnix(path, 4, error);
    ASSERT_TRUE(listener.valid()) << error;
    tvx::net::SecretKey key;
    ASSERT_TRUE(tvx::spooler::LoadFilmCounterKey(key, true));
    auto serveOnce = [&](uint8_t command, uint32_t tag) {
        return std::async(std::launch::async, [&, command, tag] {
            tvx::net::Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            tvx::net::AuthSession s(fd.get(), key, "remotecounterF", -1);
            std::vector<uint8_t> request;
            if (s.ReadRequest(request, 2s) != tvx::net::AuthSession::Next::Request)
                return;
            CounterMessage m;
            std::memcpy(m.bytes.data(), request.data(), 24);
            m.SetInt(99);
            m.SetCommand(command);
            for (int i = 0; i < 4; ++i)
                m.bytes[i] = static_cast<uint8_t>(tag >> (8 * i));
            s.SendReply(m.bytes, 2s);
        });
    };
    RemoteCounterClient client;
    int value = 0;
    struct Case {
        uint8_t command;
        uint32_t tag;
        bool ok;
    } cases[] = {{0xFF, tvx::spooler::kCounterTag, true}, {0, tvx::spooler::kCounterTag, false}, {0xFF, 0x44554543, false}};
    for (const Case& c : cases) {
        auto served = serveOnce(c.command, c.tag);
        value = 0;
        EXPECT_EQ(client.GetFilmNumber(value, "localhost:F"), c.ok) << int(c.command);
        if (c.ok) {
            EXPECT_EQ(value, 99);
        }
        served.get();
    }
}

TEST_F(FilmCounterTest, PeersWithoutTheKeyOrWithAReplayAreRefused)
{
    StartServer();
    const tvx::net::SecretKey key = InstallationKey();
    app_.WriteProfileInt(film::Section, "Next Film Number", 10);

    tvx::net::SecretKey other;
    uint8_t bytes[tvx::net::kKeySize];
    tvx::net::FillRandom(bytes, sizeof bytes);
    other.Assign(bytes);
    std::vector<uint8_t> reply;
    const CounterMessage take = CounterMessage::Request(1);
    EXPECT_EQ(tvx::net::Exchange(Tcp(), other, Service(), take.bytes, reply, 2s), ExchangeResult::Refused);
    EXPECT_EQ(tvx::net::Exchange(Local(), other, Service(), take.bytes, reply, 2s), ExchangeResult::Refused);
    EXPECT_EQ(StoredNext(), 10);

    // A request recorded from one exchange and played again on another.
    std::vector<uint8_t> recorded;
    {
        RawClient c(Tcp());
        std::vector<uint8_t> nonce;
        ASSERT_TRUE(c.ReadChallenge(nonce));
        recorded = tvx::net::SignedRequest(key, nonce.data(), Service(), take.bytes);
        ASSERT_TRUE(c.Send(recorded));
        ASSERT_TRUE(c.ReadReply(reply));
    }
    EXPECT_EQ(StoredNext(), 11);
    {
        RawClient c(Tcp());
        std::vector<uint8_t> nonce;
        ASSERT_TRUE(c.ReadChallenge(nonce));
        ASSERT_TRUE(c.Send(recorded));
        EXPECT_FALSE(c.ReadReply(reply));
    }
    EXPECT_EQ(StoredNext(), 11);

    // A station whose key file differs gets no service either.
    RemoteCounterClient client;
    int value = 0;
    ASSERT_TRUE(client.NextFilmNumber(value, "127.0.0.1:T"));
    EXPECT_EQ(value, 11);
    const std::string keyFile = tvx::spooler::FilmCounterKeyPath();
    std::filesystem::rename(keyFile, keyFile + ".saved");
    {
        std::ofstream(keyFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(client.NextFilmNumber(value, "127.0.0.1:T"));
    EXPECT_EQ(StoredNext(), 12);
}

TEST_F(FilmCounterTest, SlowHalfMessagesAndFloodsAreCutWithoutHarmingOthers)
{
    CRemoteCounterServer::SetReadTimeout(400ms);
    StartServer();
    const tvx::net::SecretKey key = InstallationKey();
    app_.WriteProfileInt(film::Section, "Next Film Number", 1);

    // Half a message, then nothing: cut at the time-out while others are served.
    RawClient slow(Tcp());
    std::vector<uint8_t> nonce;
    ASSERT_TRUE(slow.ReadChallenge(nonce));
    const std::vector<uint8_t> frame = tvx::net::SignedRequest(key, nonce.data(), Service(), CounterMessage::Request(1).bytes);
    ASSERT_TRUE(slow.Send(std::vector<uint8_t>(frame.begin(), frame.begin() + frame.size() / 2)));
    RemoteCounterClient client;
    int value = 0;
    ASSERT_TRUE(client.NextFilmNumber(value, "127.0.0.1:T"));
    EXPECT_EQ(value, 1);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(slow.ClosedByServer(3s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(StoredNext(), 2);

    // 100 connections at once: at most 32 are kept, the rest closed at once.
    CRemoteCounterServer::SetReadTimeout(5s);
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 100; ++i)
        flood.push_back(std::make_unique<RawClient>(i % 2 ? Tcp() : Local()));
    std::vector<std::pair<RawClient*, std::vector<uint8_t>>> kept; // with the nonce of its challenge
    int cut = 0;
    for (auto& c : flood) {
        std::vector<uint8_t> n;
        if (c->Connected() && c->ReadChallenge(n, 1s))
            kept.emplace_back(c.get(), n);
        else
            ++cut;
    }
    EXPECT_LE(kept.size(), 32u);
    EXPECT_GE(kept.size(), 31u); // the slow one may still be on its way out
    EXPECT_EQ(cut, 100 - static_cast<int>(kept.size()));
    EXPECT_LE(CRemoteCounterServer::OpenConnections(), 32);
    // The kept connections are served as usual, each number once.
    std::set<int> numbers;
    for (auto& [c, n] : kept) {
        std::vector<uint8_t> reply;
        ASSERT_TRUE(c->Send(tvx::net::SignedRequest(key, n.data(), Service(), CounterMessage::Request(1).bytes)));
        ASSERT_TRUE(c->ReadReply(reply));
        ASSERT_EQ(reply.size(), 24u);
        CounterMessage m;
        std::memcpy(m.bytes.data(), reply.data(), 24);
        EXPECT_TRUE(m.IsReply());
        numbers.insert(m.Int());
    }
    EXPECT_EQ(numbers.size(), kept.size());
    EXPECT_EQ(*numbers.begin(), 2);
    flood.clear();
    // Once the flood is gone, service is back.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (CRemoteCounterServer::OpenConnections() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(CRemoteCounterServer::OpenConnections(), 0);
    ASSERT_TRUE(client.NextFilmNumber(value, "localhost:T"));
    EXPECT_EQ(value, 2 + static_cast<int>(kept.size()));
}

// Processor time of this thread or of the whole process.
std::chrono::microseconds CpuTime(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_nsec / 1000);
}

// A wait that may look without sleeping first takes what comes before,
// during and after that look, still answers a stop and the deadline, and a
// peer that sends nothing costs it about the look, not the whole wait.
TEST(SocketWaits, ALookBeforeSleepingTakesWhatComesAndStaysBounded)
{
    struct Case {
        const char* name;
        std::chrono::microseconds sendAfter; // negative: nothing is sent
        bool stop;                           // the stop descriptor is signalled after sendAfter
        tvx::net::IoResult expected;
    };
    const Case cases[] = {
        {"there before", 0us, false, tvx::net::IoResult::Ok},
        {"during the look", 30us, false, tvx::net::IoResult::Ok},
        {"after the look", 5ms, false, tvx::net::IoResult::Ok},
        {"stopped", 5ms, true, tvx::net::IoResult::Stopped},
        {"nothing", -1us, false, tvx::net::IoResult::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        tvx::net::Fd reader(sv[0]), writer(sv[1]);
        tvx::net::StopSignal stop;
        const uint8_t bytes[24] = {1, 2, 3};
        if (c.sendAfter == 0us) {
            ASSERT_EQ(::send(writer.get(), bytes, sizeof bytes, 0), 24);
        }
        std::thread peer;
        if (c.sendAfter > 0us) {
            peer = std::thread([&] {
                std::this_thread::sleep_for(c.sendAfter);
                if (c.stop)
                    stop.Signal();
                else
                    ::send(writer.get(), bytes, sizeof bytes, 0);
            });
        }
        uint8_t got[64] = {};
        size_t n = 0;
        const auto cpu0 = CpuTime(CLOCK_THREAD_CPUTIME_ID);
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = tvx::net::ReadAtLeast(reader.get(), got, 24, sizeof got, n, tvx::net::DeadlineIn(60ms),
                                             stop.fd(), tvx::net::kAnswerSpin);
        const auto waited = std::chrono::steady_clock::now() - t0;
        const auto cpu = CpuTime(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        if (peer.joinable())
            peer.join();
        EXPECT_EQ(r, c.expected);
        if (c.expected == tvx::net::IoResult::Ok) {
            EXPECT_EQ(n, 24u);
            EXPECT_EQ(std::memcmp(got, bytes, 24), 0);
        } else {
            // Slept through the wait: it lasted its time, and the processor
            // was used for the look only.
            EXPECT_GE(waited, c.stop ? 5ms : 59ms);
            EXPECT_LT(cpu, 15ms);
        }
    }
}

// A look without sleeping gives the processor to a peer that waits for it on
// the same processor (the scheduler often puts a thread woken through a
// socket there), instead of holding it until the look or its time slice ends.
TEST(SocketWaits, ALookLetsAPeerOnItsOwnProcessorAnswer)
{
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    tvx::net::Fd ours(sv[0]), theirs(sv[1]);
    // The peer inherits the one processor. It too looks for each byte before
    // it sleeps, and answers it with 24, so that each side looks while the
    // other has something to do.
    std::thread peer([&] {
        uint8_t bytes[24] = {};
        size_t got = 0;
        while (tvx::net::ReadAtLeast(theirs.get(), bytes, 1, 1, got, tvx::net::DeadlineIn(2s), -1,
                                     std::chrono::milliseconds(50)) == tvx::net::IoResult::Ok)
            ::send(theirs.get(), bytes, sizeof bytes, 0);
    });
    std::vector<std::chrono::microseconds> cpu;
    for (int i = 0; i < 9; ++i) {
        const uint8_t ask = static_cast<uint8_t>(i + 1);
        const auto cpu0 = CpuTime(CLOCK_THREAD_CPUTIME_ID);
        ASSERT_EQ(::send(ours.get(), &ask, 1, 0), 1);
        uint8_t got[24] = {};
        size_t n = 0;
        EXPECT_EQ(tvx::net::ReadAtLeast(ours.get(), got, 24, sizeof got, n, tvx::net::DeadlineIn(2s), -1,
                                        std::chrono::milliseconds(50)),
                  tvx::net::IoResult::Ok);
        cpu.push_back(CpuTime(CLOCK_THREAD_CPUTIME_ID) - cpu0);
        EXPECT_EQ(got[0], ask);
    }
    ::shutdown(ours.get(), SHUT_RDWR);
    peer.join();
    ::sched_setaffinity(0, sizeof before, &before);
    // Holding the processor would cost a time slice (milliseconds) of looking.
    std::sort(cpu.begin(), cpu.end());
    EXPECT_LT(cpu[cpu.size() / 2], 300us);
}

// A thread that served a connection waits for the next one: clients one
// after another are served by the threads already there (a few more may
// start when a loaded machine is slow to put the last client's thread back
// among the waiting ones). A crowd of clients at once gets more threads,
// which end again after it, so that only the waiting ones are left.
TEST_F(FilmCounterTest, ClientsOneAfterAnotherAreServedByTheSameThreads)
{
    const auto threads = [] {
        std::set<std::string> tids;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
            tids.insert(e.path().filename().string());
        return tids;
    };
    StartServer();
    RemoteCounterClient client;
    int value = 0;
    ASSERT_TRUE(client.GetFilmNumber(value, "127.0.0.1:T"));
    std::this_thread::sleep_for(50ms); // the listener has started its waiting threads
    const std::set<std::string> first = threads();
    const uint64_t started = CRemoteCounterServer::ConnectionThreadsStarted();
    int taken = 0;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(client.NextFilmNumber(taken, "127.0.0.1:T"));
        ASSERT_TRUE(client.GetFilmNumber(value, "localhost:T"));
    }
    EXPECT_LE(CRemoteCounterServer::ConnectionThreadsStarted() - started, 12u) << "60 clients";

    std::vector<std::unique_ptr<RawClient>> crowd; // holds connections open at once
    for (int i = 0; i < 12; ++i) {
        crowd.push_back(std::make_unique<RawClient>(Tcp()));
        std::vector<uint8_t> nonce;
        ASSERT_TRUE(crowd.back()->ReadChallenge(nonce));
    }
    EXPECT_GE(threads().size(), first.size() + 8);
    crowd.clear();
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (threads().size() > first.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threads().size(), first.size());
    ASSERT_TRUE(client.NextFilmNumber(value, "127.0.0.1:T"));
    EXPECT_EQ(value, taken + 1);
}

// Between exchanges the server's threads sleep: whatever looks for the next
// connection or turn stops looking soon after the last client.
TEST_F(FilmCounterTest, AnIdleServerUsesNoProcessor)
{
    StartServer();
    for (int i = 0; i < 50; ++i) {
        int value = 0;
        ASSERT_TRUE(RemoteCounterClient().GetFilmNumber(value, i % 2 ? "localhost:T" : "127.0.0.1:T"));
    }
    std::this_thread::sleep_for(20ms);
    const auto cpu0 = CpuTime(CLOCK_PROCESS_CPUTIME_ID);
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(CpuTime(CLOCK_PROCESS_CPUTIME_ID) - cpu0, 30ms);
    int value = 0;
    EXPECT_TRUE(RemoteCounterClient().GetFilmNumber(value, "localhost:T")); // and it still answers
}

TEST_F(FilmCounterTest, ListensOnEveryAddressByDefault)
{
    tvx::profile::SetText(film::FilmCounterListen, "");
    StartServer();
    RemoteCounterClient client;
    int value = 0;
    EXPECT_TRUE(client.GetFilmNumber(value, "127.0.0.1:T"));
    // IPv6 in brackets, where this machine has an IPv6 loopback.
    std::string error;
    const bool haveIpv6 = tvx::net::ListenTcp("::1", 0, 1, error).valid();
    if (haveIpv6) {
        EXPECT_TRUE(client.GetFilmNumber(value, "[::1]:T"));
    }
    EXPECT_FALSE(client.GetFilmNumber(value, "[::1]:")); // ends in a colon: a host name that does not resolve
}

TEST_F(FilmCounterTest, StopWaitsForOpenConnectionsAndEndsIdleOnes)
{
    StartServer();
    std::promise<void> entered;
    std::atomic<bool> handlerDone{false};
    CRemoteCounterServer::SetValueHandler([&](uint8_t* payload) {
        entered.set_value();
        std::this_thread::sleep_for(400ms);
        payload[0] = 77;
        handlerDone = true;
    });
    // An idle connection that never sends: it must not hold the stop up.
    RawClient idle(Local());
    std::vector<uint8_t> nonce;
    ASSERT_TRUE(idle.ReadChallenge(nonce));

    auto busy = std::async(std::launch::async, [] {
        int v = 1;
        RemoteCounterClient client;
        const bool ok = client.SendValue(&v, "127.0.0.1:T");
        return ok ? v : -1;
    });
    entered.get_future().wait();
    const auto before = std::chrono::steady_clock::now();
    server_.reset(); // the last server object: stops the listener
    EXPECT_TRUE(handlerDone.load()); // Stop returned only after the command finished
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_EQ(busy.get(), 77);
    EXPECT_EQ(CRemoteCounterServer::OpenConnections(), 0);
    EXPECT_FALSE(CRemoteCounterServer::IsListening());
    EXPECT_TRUE(idle.ClosedByServer(1s));
    EXPECT_FALSE(std::filesystem::exists(tvx::spooler::CounterSocketPath("T")));
    int value = 0;
    EXPECT_FALSE(RemoteCounterClient().GetFilmNumber(value, "127.0.0.1:T"));

    // A second server object keeps the listener of the first one running.
    auto first = std::make_unique<CRemoteCounterServer>("T");
    auto second = std::make_unique<CRemoteCounterServer>("other");
    ASSERT_TRUE(CRemoteCounterServer::WaitUntilReady(5s));
    first.reset();
    EXPECT_TRUE(CRemoteCounterServer::IsListening());
    second.reset();
    EXPECT_FALSE(CRemoteCounterServer::IsListening());
}

TEST_F(FilmCounterTest, ServerTakesEveryNumberOnceForTwoProcesses)
{
    StartServer();
    app_.WriteProfileInt(film::Section, "Next Film Number", 0);
    tvx::test::TempDir dir;
    const std::string helper = tvx::test::SiblingProgram("film_counter_client");
    const pid_t a = Spawn({helper, "next", "localhost:T", "4", "500", dir.file("a.txt")});
    const pid_t b = Spawn({helper, "next", "127.0.0.1:T", "4", "500", dir.file("b.txt")});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitExit(a), 0);
    EXPECT_EQ(WaitExit(b), 0);
    std::vector<int> all = ReadNumbers(dir.file("a.txt"));
    const std::vector<int> more = ReadNumbers(dir.file("b.txt"));
    all.insert(all.end(), more.begin(), more.end());
    ASSERT_EQ(all.size(), 4000u);
    std::sort(all.begin(), all.end());
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ(all[i], i) << "every number once, none left out";
    EXPECT_EQ(StoredNext(), 4000);
}

TEST_F(FilmCounterTest, LocalhostUsesTheLocalSettingsWithOffsetAndDelta)
{
    app_.WriteProfileInt(film::Section, "Offset Film Number", 100);
    app_.WriteProfileInt(film::Section, "Delta Film Number", 10);
    app_.WriteProfileInt(film::Section, "Next Film Number", 3);
    RemoteCounterClient client;
    int value = 0;
    // No server runs: the shortcut never touches a socket, in any letter case.
    ASSERT_FALSE(CRemoteCounterServer::IsListening());
    ASSERT_TRUE(client.GetFilmNumber(value, "LocalHost"));
    EXPECT_EQ(value, 120);
    ASSERT_TRUE(client.NextFilmNumber(value, "localhost"));
    EXPECT_EQ(value, 120);
    EXPECT_EQ(StoredNext(), 4);
    ASSERT_TRUE(client.NextFilmNumber(value, "LOCALHOST"));
    EXPECT_EQ(value, 130);
    ASSERT_TRUE(client.SetFilmNumber(1, "localhost"));
    ASSERT_TRUE(client.GetFilmNumber(value, "localhost"));
    EXPECT_EQ(value, 100);
    tvx::odbc::COleDateTime t;
    ASSERT_TRUE(client.GetServerTime(t, "localhost"));
    EXPECT_TRUE(t.IsValid());
    // Power-off and values have no shortcut: without a server they fail.
    EXPECT_FALSE(client.PowerOff("localhost"));
    EXPECT_FALSE(client.SendValue(nullptr, "localhost"));

    // The same take-next to a server gives its plain number and advances it there.
    StartServer();
    ASSERT_TRUE(client.SetFilmNumber(3, "localhost"));
    ASSERT_TRUE(client.NextFilmNumber(value, "127.0.0.1:T"));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(StoredNext(), 4);

    // Missing settings: the readers' default 1 for all three, written back.
    app_.Store().DeleteKey(app_.SectionKeyPath(film::Section));
    ASSERT_TRUE(client.NextFilmNumber(value, "localhost"));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(StoredNext(), 2);
    EXPECT_EQ(app_.GetProfileInt(film::Section, "Offset Film Number", -1), 1u);
}

TEST_F(FilmCounterTest, TwoProcessesTakingLocallyNeverShareANumber)
{
    app_.WriteProfileInt(film::Section, "Offset Film Number", 5);
    app_.WriteProfileInt(film::Section, "Delta Film Number", 2);
    app_.WriteProfileInt(film::Section, "Next Film Number", 1);
    tvx::test::TempDir dir;
    const std::string helper = tvx::test::SiblingProgram("film_counter_client");
    const pid_t a = Spawn({helper, "next", "localhost", "2", "150", dir.file("a.txt")});
    const pid_t b = Spawn({helper, "next", "localhost", "2", "150", dir.file("b.txt")});
    EXPECT_EQ(WaitExit(a), 0);
    EXPECT_EQ(WaitExit(b), 0);
    std::vector<int> all = ReadNumbers(dir.file("a.txt"));
    const std::vector<int> more = ReadNumbers(dir.file("b.txt"));
    all.insert(all.end(), more.begin(), more.end());
    ASSERT_EQ(all.size(), 600u);
    std::sort(all.begin(), all.end());
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(all[i], 5 + 2 * i);
    EXPECT_EQ(StoredNext(), 601);
    // The helpers ended without a stop: this process goes on with the next
    // number, no gap.
    int value = 0;
    ASSERT_TRUE(RemoteCounterClient().NextFilmNumber(value, "localhost"));
    EXPECT_EQ(value, 5 + 2 * 600);
}

// The settings file as the machine finds it after a restart: the reservation
// written in an earlier run, and "Next Film Number" as a power cut may have
// left it (savedNext) or as a normal end left it (nothing given).
void RestartMachine(tvx::app::CKeyWinApp& app, std::optional<uint32_t> savedNext = std::nullopt)
{
    tvx::registry::RegistryStore disk(app.Store().FilePath());
    const std::string section = app.SectionKeyPath(film::Section);
    const auto reserved = disk.GetValue(section, tvx::spooler::kFilmNumberReservedName);
    ASSERT_TRUE(reserved) << "a take leaves a reservation";
    const std::string text = reserved->text;
    ASSERT_NE(text.find(' '), std::string::npos);
    ASSERT_TRUE(disk.SetValue(section, tvx::spooler::kFilmNumberReservedName,
                              tvx::registry::Value::Sz(text.substr(0, text.find(' ')) + " an-earlier-run")));
    if (savedNext) {
        ASSERT_TRUE(disk.SetValue(section, "Next Film Number", tvx::registry::Value::Dword(*savedNext)));
    }
    std::this_thread::sleep_for(250ms); // the process sees the file afresh
}

TEST_F(FilmCounterTest, APowerCutNeverRepeatsANumberAndANormalStopLeavesNoGap)
{
    RemoteCounterClient client;
    int value = 0;
    // Offset 1, Delta 1: the local number is "Next Film Number" itself.
    app_.WriteProfileInt(film::Section, "Offset Film Number", 1);
    app_.WriteProfileInt(film::Section, "Delta Film Number", 1);
    app_.WriteProfileInt(film::Section, "Next Film Number", 1);
    // Takes write the number in place; the file is saved whole (with its
    // fsync) only when the takes reach the reservation, once a block.
    const uint64_t wholeBefore = app_.Store().SaveCount();
    for (int i = 1; i <= 200; ++i) {
        ASSERT_TRUE(client.NextFilmNumber(value, "localhost"));
        ASSERT_EQ(value, i);
    }
    const uint64_t whole = app_.Store().SaveCount() - wholeBefore;
    EXPECT_GE(whole, 1u);
    EXPECT_LE(whole, 200 / tvx::spooler::kFilmNumberBlock + 1);
    EXPECT_EQ(StoredNext(), 201);

    // A power cut lost the last takes: the saved value is back at 150. The
    // count resumes above every number handed out, and shows so at once.
    RestartMachine(app_, 150);
    ASSERT_TRUE(client.GetFilmNumber(value, "localhost"));
    const int resumed = value;
    EXPECT_GT(resumed, 200);
    EXPECT_LE(resumed, 201 + static_cast<int>(tvx::spooler::kFilmNumberBlock));
    ASSERT_TRUE(client.NextFilmNumber(value, "localhost"));
    EXPECT_EQ(value, resumed);
    ASSERT_TRUE(client.NextFilmNumber(value, "localhost"));
    EXPECT_EQ(value, resumed + 1);

    // A number set lower on purpose holds across a power cut.
    ASSERT_TRUE(client.SetFilmNumber(10, "localhost"));
    RestartMachine(app_);
    ASSERT_TRUE(client.NextFilmNumber(value, "localhost"));
    EXPECT_EQ(value, 10);

    // The server's takes, then a normal stop: after a restart the count goes
    // on with the next number.
    StartServer();
    for (int i = 11; i <= 20; ++i) {
        ASSERT_TRUE(client.NextFilmNumber(value, "127.0.0.1:T"));
        ASSERT_EQ(value, i);
    }
    server_.reset();
    RestartMachine(app_);
    ASSERT_TRUE(client.NextFilmNumber(value, "localhost"));
    EXPECT_EQ(value, 21);
}

// A private bus with a stand-in logind, for the power-off tests.
class PrivateLogind : public tvx::test::PrivateBusService {
public:
    explicit PrivateLogind(bool refuse = false) : PrivateBusService(FAKE_LOGIND_EXE, refuse)
    {
        setenv("DBUS_SESSION_BUS_ADDRESS", Address().c_str(), 1);
    }
};

TEST_F(FilmCounterTest, PowerOffGoesToLogindOnlyWhenAllowed)
{
    PrivateLogind logind;
    ASSERT_TRUE(logind.Ready());
    CRemoteCounterServer::SetPowerControl(std::make_shared<tvx::net::LogindPowerControl>(logind.Address()));
    StartServer();
    RemoteCounterClient client;

    // Default "Allow Remote Power Off" 0: refused, no reply, logind not called.
    EXPECT_FALSE(client.PowerOff("127.0.0.1:T"));
    EXPECT_EQ(app_.GetProfileInt(film::Section, "Allow Remote Power Off", -1), 0u);
    EXPECT_TRUE(logind.Calls().empty());

    tvx::profile::SetInt(film::AllowRemotePowerOff, 1);
    EXPECT_TRUE(client.PowerOff("127.0.0.1:T"));
    EXPECT_TRUE(client.PowerOff("localhost:T"));
    EXPECT_EQ(logind.Calls(), (std::vector<std::string>{"PowerOff interactive=false", "PowerOff interactive=false"}));
}

TEST_F(FilmCounterTest, PowerOffThatLogindRefusesIsAFailure)
{
    PrivateLogind logind(true);
    ASSERT_TRUE(logind.Ready());
    CRemoteCounterServer::SetPowerControl(std::make_shared<tvx::net::LogindPowerControl>(logind.Address()));
    tvx::profile::SetInt(film::AllowRemotePowerOff, 1);
    StartServer();
    EXPECT_FALSE(RemoteCounterClient().PowerOff("localhost:T"));
    EXPECT_EQ(logind.Calls().size(), 1u);
}

TEST_F(FilmCounterTest, KeyFileIsMadeOnFirstStartAndCheckedAfter)
{
    const std::string keyFile = tvx::spooler::FilmCounterKeyPath();
    ASSERT_FALSE(std::filesystem::exists(keyFile));
    int value = 0;
    EXPECT_FALSE(RemoteCounterClient().GetFilmNumber(value, "localhost:T")); // no key, no server
    StartServer();
    struct stat st{};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_TRUE(RemoteCounterClient().GetFilmNumber(value, "localhost:T"));
    server_.reset();

    // A key that others may read is not used, by the server nor by the client.
    ::chmod(keyFile.c_str(), 0644);
    tvx::net::SecretKey key;
    EXPECT_EQ(tvx::net::LoadKeyFile(keyFile, true, key), tvx::net::KeyFileStatus::TooOpen);
    EXPECT_FALSE(key.IsSet());
    server_ = std::make_unique<CRemoteCounterServer>("T");
    EXPECT_FALSE(CRemoteCounterServer::WaitUntilReady(5s));
    server_.reset();
    // A key of another length neither.
    ::chmod(keyFile.c_str(), 0600);
    std::filesystem::resize_file(keyFile, 31);
    EXPECT_EQ(tvx::net::LoadKeyFile(keyFile, true, key), tvx::net::KeyFileStatus::WrongSize);
    // Two processes' first starts at once end with one key.
    std::filesystem::remove(keyFile);
    tvx::net::SecretKey k1, k2;
    auto f1 = std::async(std::launch::async, [&] { return tvx::net::LoadKeyFile(keyFile, true, k1); });
    auto f2 = std::async(std::launch::async, [&] { return tvx::net::LoadKeyFile(keyFile, true, k2); });
    const auto s1 = f1.get(), s2 = f2.get();
    EXPECT_TRUE(s1 == tvx::net::KeyFileStatus::Created || s1 == tvx::net::KeyFileStatus::Loaded);
    EXPECT_TRUE(s2 == tvx::net::KeyFileStatus::Created || s2 == tvx::net::KeyFileStatus::Loaded);
    EXPECT_EQ(std::memcmp(k1.data(), k2.data(), 32), 0);
}

} // namespace
