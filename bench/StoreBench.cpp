// The link store under load, in-process: THREADS callers each waiting for
// their own new link to be committed (as the same number of HTTP connections
// would), or looking up random existing codes. Prints the rate and latency
// percentiles, so that SQLite and PostgreSQL can be set side by side.
//   kurzo_store_bench new|find LOCATION [THREADS] [SECONDS] [LINKS]

#include "store/LinkStore.h"
#include "StoreWaits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace KurzoShare;
using namespace KurzoTest;
using Clock = std::chrono::steady_clock;

namespace {

// Sorts the caller's vector in place, partly. The second call on the same samples is still
// correct, because nth_element accepts any order.
double Percentile(std::vector<double> &Samples, double P)
{
    if (Samples.empty())
        return 0;
    const auto at = static_cast<std::size_t>(P * static_cast<double>(Samples.size() - 1));
    std::nth_element(Samples.begin(), Samples.begin() + static_cast<long>(at), Samples.end());
    return Samples[at];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s new|find LOCATION [THREADS] [SECONDS] [LINKS]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int threads = argc > 3 ? std::atoi(argv[3]) : 64;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 5;
    const long links = argc > 5 ? std::atol(argv[5]) : 1000;

    StoreOptions options;
    options.location = argv[2];
    auto opened = LinkStore::Open(options);
    if (auto *error = std::get_if<StoreError>(&opened)) {
        std::fprintf(stderr, "store: %s\n", error->message.c_str());
        return 1;
    }
    auto &store = *std::get<0>(opened);

    // A distinct prefix per run, so that "new" links are new on a reused database.
    const std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    std::vector<std::string> codes;
    // Seeding runs serially and untimed. After the threads start, codes is only read, so they
    // share it without a lock.
    if (mode == "find") {
        for (long i = 0; i < links; ++i) {
            auto made = ShortenNow(store, "https://bench.example/" + run + "/" + std::to_string(i));
            if (!std::holds_alternative<Shortened>(made)) {
                std::fprintf(stderr, "seeding failed\n");
                return 1;
            }
            codes.push_back(std::get<Shortened>(made).code);
        }
    }

    std::atomic<bool> stop{false};
    std::atomic<long> errors{0};
    // One latency vector per thread, so pushes need no lock; they are merged only after every
    // join.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    const auto started = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Seeded by t + 1, so each thread picks the same sequence of codes on every run.
            std::mt19937_64 random(static_cast<unsigned long>(t) + 1);
            auto &mine = latencies[static_cast<std::size_t>(t)];
            // A relaxed load is enough, since the flag only has to be seen eventually. The joins
            // below make the latency vectors visible to the main thread.
            for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const auto begin = Clock::now();
                bool ok;
                // Run, thread and iteration make each URL distinct, so each call asks for a
                // genuinely new link.
                if (mode == "new") {
                    ok = std::holds_alternative<Shortened>(
                        ShortenNow(store, "https://bench.example/" + run + "/" + std::to_string(t) + "/" + std::to_string(i)));
                } else {
                    auto found = FindNow(store, codes[random() % codes.size()]);
                    // A lookup counts as good only if it succeeded and found a target.
                    ok = std::holds_alternative<std::optional<std::string>>(found) &&
                         std::get<std::optional<std::string>>(found).has_value();
                }
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                if (!ok)
                    ++errors;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto &worker : workers)
        worker.join();
    // Measured after the joins, so requests still in flight when stop was set are inside both the
    // count and the time.
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (auto &mine : latencies)
        all.insert(all.end(), mine.begin(), mine.end());
    const auto count = all.size();
    std::printf("%s %s threads=%d: %.0f/s p50 %.2f ms p99 %.2f ms errors %ld\n", mode.c_str(),
                store.Describe().c_str(), threads, static_cast<double>(count) / elapsed, Percentile(all, 0.50),
                Percentile(all, 0.99), errors.load());
    // Any failed call makes the exit status 1.
    return errors == 0 ? 0 : 1;
}
