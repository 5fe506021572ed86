// One film-counter exchange as a station makes it (connect, challenge,
// signed request, signed reply, close) over loopback TCP and over the local
// socket, against a plain echo of 24 bytes on the same kind of socket
// (connect, write, read, close) served by a listener of the same process.
//
// Two exchanges are timed: command 0 (read), whose server side stays in
// memory, and command 1 (take-next), whose server side writes the next number
// into the settings file under its lock (and, once every block of numbers,
// saves the file whole with its fsync). After the Google Benchmark runs,
// rounds of each pair are interleaved and the median ratio to the echo is
// printed with its range.

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/net/Socket.h"
#include "spooler/CounterMessage.h"
#include "spooler/RemoteCounterClient.h"
#include "spooler/RemoteCounterServer.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {
using namespace tvx;
using Clock = std::chrono::steady_clock;

// A listener that answers each connection with the 24 bytes it sent.
class EchoServer {
public:
    explicit EchoServer(net::Fd listener) : listener_(std::move(listener))
    {
        thread_ = std::thread([this] {
            for (;;) {
                net::Fd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (stop_.load())
                    return;
                if (!c.valid())
                    continue;
                uint8_t buf[24];
                const auto deadline = net::DeadlineIn(std::chrono::seconds(5));
                if (net::ReadExact(c.get(), buf, sizeof buf, deadline) == net::IoResult::Ok)
                    net::WriteAll(c.get(), buf, sizeof buf, deadline);
            }
        });
    }
    ~EchoServer()
    {
        stop_ = true;
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    int fd() const { return listener_.get(); }

private:
    net::Fd listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Setup {
    std::string root = bench::IsolateEnvironment();
    app::CKeyWinApp app;
    std::unique_ptr<spooler::CRemoteCounterServer> server;
    std::unique_ptr<EchoServer> tcpEcho, unixEcho;
    net::Endpoint tcpEchoAt, unixEchoAt;

    Setup()
    {
        profile::SetInt(profile::film::FilmCounterPort, 0);
        profile::SetText(profile::film::FilmCounterListen, "127.0.0.1");
        server = std::make_unique<spooler::CRemoteCounterServer>("B");
        spooler::CRemoteCounterServer::WaitUntilReady(std::chrono::seconds(10));
        profile::SetInt(profile::film::FilmCounterPort, spooler::CRemoteCounterServer::ListeningPort());
        std::string error;
        net::Fd t = net::ListenTcp("127.0.0.1", 0, 64, error);
        tcpEchoAt = net::Endpoint::Tcp("127.0.0.1", net::LocalPort(t.get()));
        tcpEcho = std::make_unique<EchoServer>(std::move(t));
        const std::string path = root + "echo.sock";
        unixEcho = std::make_unique<EchoServer>(net::ListenUnix(path, 64, error));
        unixEchoAt = net::Endpoint::Unix(path);
    }
};

Setup& S()
{
    static Setup s;
    return s;
}

const char* HostFor(bool tcp) { return tcp ? "127.0.0.1:B" : "localhost:B"; }

bool Echo(bool tcp)
{
    const net::Endpoint& at = tcp ? S().tcpEchoAt : S().unixEchoAt;
    const auto deadline = net::DeadlineIn(std::chrono::seconds(5));
    net::Fd fd = net::Connect(at, deadline);
    uint8_t buf[24] = {0x42, 0x45, 0x55, 0x44, 1};
    return fd.valid() && net::WriteAll(fd.get(), buf, sizeof buf, deadline) == net::IoResult::Ok &&
           net::ReadExact(fd.get(), buf, sizeof buf, deadline) == net::IoResult::Ok;
}

bool Counter(bool tcp, uint8_t command)
{
    spooler::CounterMessage m = spooler::CounterMessage::Request(command);
    return spooler::RemoteCounterClient::Exchange(HostFor(tcp), m);
}

void BM_Echo(benchmark::State& state)
{
    const bool tcp = state.range(0) != 0;
    S();
    for (auto _ : state)
        if (!Echo(tcp))
            state.SkipWithError("echo failed");
}
BENCHMARK(BM_Echo)->ArgName("tcp")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_AuthenticatedRead(benchmark::State& state)
{
    const bool tcp = state.range(0) != 0;
    S();
    for (auto _ : state)
        if (!Counter(tcp, spooler::kCounterRead))
            state.SkipWithError("exchange failed");
}
BENCHMARK(BM_AuthenticatedRead)->ArgName("tcp")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_AuthenticatedTakeNext(benchmark::State& state)
{
    const bool tcp = state.range(0) != 0;
    S();
    for (auto _ : state)
        if (!Counter(tcp, spooler::kCounterTakeNext))
            state.SkipWithError("exchange failed");
}
BENCHMARK(BM_AuthenticatedTakeNext)->ArgName("tcp")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The median time of one call, in microseconds, over n calls.
template <class F>
double MedianMicros(int n, F&& call)
{
    std::vector<double> t;
    t.reserve(n);
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        call();
        t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::nth_element(t.begin(), t.begin() + n / 2, t.end());
    return t[n / 2];
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void PrintInterleaved()
{
    constexpr int kRounds = 7;
    for (bool tcp : {true, false}) {
        const char* name = tcp ? "loopback TCP" : "local socket";
        for (uint8_t command : {spooler::kCounterRead, spooler::kCounterTakeNext}) {
            const int calls = command == spooler::kCounterRead ? 300 : 40;
            std::vector<double> ours, echo, ratio;
            for (int r = 0; r < kRounds; ++r) {
                const double e = MedianMicros(calls, [&] { Echo(tcp); });
                const double o = MedianMicros(calls, [&] { Counter(tcp, command); });
                echo.push_back(e);
                ours.push_back(o);
                ratio.push_back(o / e);
            }
            std::printf("film counter %s over %s: median %.1f us, echo %.1f us, ratio %.2f (rounds %.2f..%.2f)\n",
                        command == spooler::kCounterRead ? "read" : "take-next", name, Median(ours), Median(echo),
                        Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                        *std::max_element(ratio.begin(), ratio.end()));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintInterleaved();
    S().server.reset();
    benchmark::Shutdown();
    return 0;
}
