// The web face's own work: a QR code of a short link (the matrix and its
// SVG or PNG), and the cost a redirect pays to be counted.

#include "web/QrCode.h"
#include "web/VisitCounter.h"

#include <benchmark/benchmark.h>

#include <atomic>

using namespace KurzoShare::Web;

namespace {

const std::string ShortUrl = "https://s.example.org/Ab3dE5g";

void BM_QrSvg(benchmark::State &State)
{
    for (auto _ : State) {
        auto matrix = EncodeQr(ShortUrl);
        std::string svg = QrSvg(*matrix);
        benchmark::DoNotOptimize(svg);
    }
}
BENCHMARK(BM_QrSvg)->Unit(benchmark::kMicrosecond);

void BM_QrPng(benchmark::State &State)
{
    for (auto _ : State) {
        auto matrix = EncodeQr(ShortUrl);
        auto png = QrPng(*matrix);
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_QrPng)->Unit(benchmark::kMicrosecond);

// Redirects of 1,000 codes, counted from as many threads as the benchmark runs.
void BM_CountVisit(benchmark::State &State)
{
    static std::atomic<long long> written{0};
    static VisitCounter *counter = nullptr;
    static std::vector<std::string> codes;
    if (State.thread_index() == 0) {
        codes.clear();
        for (int i = 0; i < 1000; ++i)
            codes.push_back("c" + std::to_string(1000000 + i));
        counter = new VisitCounter([](const VisitCounter::Counts &Counts) {
            for (const auto &entry : Counts)
                written += entry.second;
            return true;
        }, std::chrono::milliseconds(100));
    }
    std::size_t i = static_cast<std::size_t>(State.thread_index()) * 7;
    for (auto _ : State) {
        counter->Add(codes[i % codes.size()]);
        ++i;
    }
    if (State.thread_index() == 0) {
        delete counter;
        counter = nullptr;
    }
}
BENCHMARK(BM_CountVisit)->Threads(1)->Threads(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
