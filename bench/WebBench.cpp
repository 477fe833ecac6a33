// The web face's own work: a QR code of a short link (the matrix and its
// SVG or PNG), and the cost a redirect pays to be counted.

#include "web/qr/QrCode.h"
#include "web/visits/VisitCounter.h"
#include "web/visits/AgentClass.h"
#include "web/visits/VisitFactsOf.h"

#include "rules/RoutingJson.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <vector>

using namespace KurzoShare::Web;
using KurzoShare::VisitFacts;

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
        counter = new VisitCounter([](const VisitCounter::Counts &Counts, const VisitCounter::Rows &) {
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

constexpr const char *PhoneAgent = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 "
                                   "(KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36";

// A user-agent not seen before: the whole crawler list is run.
void BM_ClassOfNewAgent(benchmark::State &State)
{
    long long n = 0;
    for (auto _ : State) {
        const std::string agent = std::string(PhoneAgent) + " v" + std::to_string(++n);
        benchmark::DoNotOptimize(ClassOfAgent(agent));
    }
}
BENCHMARK(BM_ClassOfNewAgent)->Unit(benchmark::kMicrosecond);

// A redirect's facts as most are taken: a known user-agent, a referrer.
void BM_FactsOfKnownAgent(benchmark::State &State)
{
    VisitFactsOf factsOf;
    const auto now = std::chrono::system_clock::now();
    for (auto _ : State)
        benchmark::DoNotOptimize(factsOf(VisitSeen{"GET", PhoneAgent, "https://news.example/item", "203.0.113.9", now}));
}
BENCHMARK(BM_FactsOfKnownAgent);

// A redirect with a user-agent never seen, as the serving thread counts it:
// only the lookup of its class and the hand-over to the counter's batch (the
// counter's thread runs the crawler list). The agents are made beforehand,
// more than the classes remembered, so that each is unknown when counted.
void BM_CountVisitNewAgent(benchmark::State &State)
{
    VisitFactsOf factsOf;
    VisitCounter counter([](const VisitCounter::Counts &, const VisitCounter::Rows &) { return true; },
                         std::chrono::milliseconds(100));
    counter.ClassWith([&](const VisitSeen &Seen) { return factsOf(Seen); });
    std::vector<std::string> agents;
    for (int i = 0; i < 65536; ++i)
        agents.push_back(std::string(PhoneAgent) + " v" + std::to_string(i));
    const auto now = std::chrono::system_clock::now();
    std::size_t n = 0;
    for (auto _ : State) {
        const VisitSeen seen{"GET", agents[n++ % agents.size()], "https://news.example/item", "203.0.113.9", now};
        std::optional<VisitFacts> facts;
        if (!factsOf.IfKnown(seen, facts))
            counter.AddUnclassed("c1000000", seen);
        else if (facts)
            counter.Add("c1000000", &*facts);
    }
}
// Past 4,096 held visits a batch counts the rest without facts: the first
// run is mostly that; the second, fewer than the bound, only hands them over.
BENCHMARK(BM_CountVisitNewAgent);
BENCHMARK(BM_CountVisitNewAgent)->Iterations(4000);

// The same redirect counted the way it once was: classed on the serving thread
// (the agent made in the loop, a few dozen ns beside the classing).
void BM_CountVisitNewAgentClassedInline(benchmark::State &State)
{
    VisitFactsOf factsOf;
    VisitCounter counter([](const VisitCounter::Counts &, const VisitCounter::Rows &) { return true; },
                         std::chrono::milliseconds(100));
    const auto now = std::chrono::system_clock::now();
    long long n = 0;
    for (auto _ : State) {
        const std::string agent = std::string(PhoneAgent) + " v" + std::to_string(++n);
        if (const auto facts = factsOf(VisitSeen{"GET", agent, "https://news.example/item", "203.0.113.9", now}))
            counter.Add("c1000000", &*facts);
    }
}
BENCHMARK(BM_CountVisitNewAgentClassedInline)->Unit(benchmark::kMicrosecond);

} // namespace

// A link's ten redirect rules, none holding (each tried), against one visitor:
// what the rules add to a redirect beside the visitor's facts.
void BM_ChooseTenRules(benchmark::State &State)
{
    const auto rules = nlohmann::json::parse(R"([
      {"target": "https://r.example/1", "when": {"query": {"promo": "spring"}}},
      {"target": "https://r.example/2", "when": {"before": "2000-01-01T00:00:00Z"}},
      {"target": "https://r.example/3", "when": {"after": "2099-01-01T00:00:00Z"}},
      {"target": "https://r.example/4", "when": {"device": ["tablet"], "os": ["iPadOS"]}},
      {"target": "https://r.example/5", "when": {"browser": ["Opera", "Yandex"]}},
      {"target": "https://r.example/6", "when": {"language": ["xx", "yy-ZZ"]}},
      {"target": "https://r.example/7", "when": {"cidr": ["203.0.113.0/24", "2001:db8::/32"]}},
      {"target": "https://r.example/8", "when": {"country": ["AQ"]}},
      {"target": "https://r.example/9", "when": {"query": {"a": null}, "device": ["phone"]}},
      {"target": "https://r.example/10", "when": {"os": ["HarmonyOS"], "language": ["de"]}}
    ])");
    const auto parsed = KurzoShare::Rules::ParseRouting(&rules, nullptr, {});
    const auto &routes = *std::get<KurzoShare::Rules::RoutingPtr>(parsed);
    KurzoShare::Rules::Visitor who;
    who.device = "phone";
    who.system = "Android";
    who.browser = "Chrome";
    who.acceptLanguage = "zh-CN,zh;q=0.9,en;q=0.8";
    who.address = "198.51.100.7";
    who.query = "utm_source=mail&utm_medium=email";
    who.now = 1'900'000'000;
    for (auto _ : State)
        benchmark::DoNotOptimize(KurzoShare::Rules::Choose(routes, who));
}
BENCHMARK(BM_ChooseTenRules);

BENCHMARK_MAIN();
