// Takes film numbers from a process of its own, for the film counter tests.
//   film_counter_client next <host> <threads> <count per thread> <output file>
// Writes every number taken, one per line; exits 1 when a call failed.

#include "app/KeyWinApp.h"
#include "spooler/RemoteCounterClient.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 6 || std::string(argv[1]) != "next")
        return 64;
    const std::string host = argv[2];
    const int threads = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    tvx::app::CKeyWinApp app;
    std::mutex mutex;
    std::vector<int> numbers;
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            tvx::spooler::RemoteCounterClient client;
            for (int i = 0; i < count; ++i) {
                int value = 0;
                if (!client.NextFilmNumber(value, host)) {
                    failed = true;
                    continue;
                }
                std::lock_guard lock(mutex);
                numbers.push_back(value);
            }
        });
    for (auto& w : workers)
        w.join();
    FILE* out = std::fopen(argv[5], "w");
    if (!out)
        return 2;
    for (int n : numbers)
        std::fprintf(out, "%d\n", n);
    std::fclose(out);
    return failed ? 1 : 0;
}
