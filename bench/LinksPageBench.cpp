// The signed-in viewer's "/links" page, in-process through the route table
// as the server calls it: LINKS links of one owner (each with a visit today)
// in a fresh SQLite file, then the first page, a page deep in the list and a
// search, one request at a time. Prints each one's p50 and p99 and the
// resident memory before and after the requests.
//   kurzo_links_bench DIR [LINKS] [REQUESTS]

#include "request/RouteTable.h"
#include "store/LinkStore.h"
#include "web/visits/VisitDays.h"
#include "web/WebService.h"
#include "web/accounts/Viewer.h"
#include "StoreWaits.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <vector>

using namespace KurzoShare;
using namespace KurzoTest;
using namespace KurzoShare::Web;
using Clock = std::chrono::steady_clock;

namespace {

// Answers every request at once as viewer 1, the owner Fill gives all links to, so the routes run
// signed in with no account store.
class OneViewer final : public ViewerSource {
public:
    void ViewerOf(const Request &, ViewerDone Done) override { Done(Viewer{1, "bench", false, "bench-form-token"}); }
};

// Takes the samples by value because nth_element reorders them. The index is floored: with 2000
// samples p99 is index 1979 (0.99 × 1999 = 1979.01) and p50 is index 999.
double Percentile(std::vector<double> Samples, double P)
{
    if (Samples.empty())
        return 0;
    const auto at = static_cast<std::size_t>(P * static_cast<double>(Samples.size() - 1));
    std::nth_element(Samples.begin(), Samples.begin() + static_cast<long>(at), Samples.end());
    return Samples[at];
}

// Reads the Linux VmRSS line, whose number follows the 6-character label and is in kB. It returns
// -1 if the file or the line is missing.
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Blocks the calling thread until Begin's callback delivers a result, on whichever thread it runs.
// The callback must be called exactly once, since a second set_value throws std::future_error.
template <class R, class Start>
R Await(Start &&Begin)
{
    std::promise<R> answer;
    auto future = answer.get_future();
    Begin([&answer](R Result) { answer.set_value(std::move(Result)); });
    return future.get();
}

// Splits the target at its first '?' into path and query. A route either answers at once or
// returns a Later, which is then run with a callback and awaited.
Answer Get(const RouteTable &Routes, std::string_view Target)
{
    const auto mark = Target.find('?');
    Request request{"GET", Target.substr(0, mark), mark == std::string_view::npos ? "" : Target.substr(mark + 1), {}, "192.0.2.1", {}};
    auto outcome = Routes.Handle(request);
    if (auto *ready = std::get_if<Answer>(&outcome))
        return std::move(*ready);
    return Await<Answer>([&](AnswerDone Done) { std::get<Later>(outcome)(request, std::move(Done)); });
}

// Imports in batches of 5000 and records each batch's visits before the next batch. With Links =
// 100000, link 0 is created 100000 s before now and the last one 1 s before. Every tenth link is
// tagged "tenth", and visit days cycle over the last 30 days.
bool Fill(LinkStore &Store, long Links)
{
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    const long long today = DayOf(std::chrono::system_clock::now());
    for (long from = 0; from < Links; from += 5000) {
        std::vector<LinkRecord> records;
        std::vector<std::pair<std::string, long long>> counts;
        std::vector<VisitRow> rows;
        for (long i = from; i < std::min(Links, from + 5000); ++i) {
            LinkRecord record;
            record.code = "b" + std::to_string(1000000 + i);
            record.longLink = "https://example.com/articles/" + std::to_string(i) + "?from=bench";
            record.createdAt = now - Links + i;
            record.owner = 1;
            record.alias = true;
            record.tags = {i % 10 == 0 ? "tenth" : "other"};
            counts.emplace_back(record.code, 1);
            rows.push_back({record.code, {today - i % 30, "", "Firefox", "Linux", "desktop", ""}, 1});
            records.push_back(std::move(record));
        }
        auto report = Await<StoreResult<ImportReport>>([&](auto Done) { Store.ImportRecords(records, {}, Done); });
        // A failed import or failed visit recording stops the fill, and main reports it.
        if (!std::holds_alternative<ImportReport>(report) || !std::holds_alternative<std::monostate>(RecordVisitsNow(Store, counts, rows)))
            return false;
    }
    return true;
}

// The index accounts add for a user's newest links; the bench makes it itself.
bool AddOwnerIndex(const std::string &File)
{
    // sqlite3_close runs even when the open failed, because sqlite3_open can allocate a handle on
    // failure; closing a null handle does nothing.
    sqlite3 *db = nullptr;
    const bool opened = sqlite3_open(File.c_str(), &db) == SQLITE_OK;
    const bool made = opened && sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS links_owner_newest"
                                                 " ON links (owner, created_at DESC, code)", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return made;
}

// Times each whole request, including any deferred part, strictly one after another. Any status
// other than 200 ends the process, and the byte count reported is the last page's size.
void Measure(const RouteTable &Routes, const char *Name, const std::string &Target, int Requests)
{
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int i = 0; i < Requests; ++i) {
        const auto start = Clock::now();
        const Answer page = Get(Routes, Target);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (page.status != 200) {
            std::fprintf(stderr, "%s: status %d\n", Name, page.status);
            std::exit(1);
        }
        bytes = page.body.size();
    }
    std::printf("%-12s p50 %.2f ms p99 %.2f ms (%d requests, %zu bytes a page), resident after %ld kB\n", Name,
                Percentile(ms, 0.5), Percentile(ms, 0.99), Requests, bytes, ResidentKb());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [LINKS] [REQUESTS]\n", argv[0]);
        return 2;
    }
    const std::string file = std::string(argv[1]) + "/links-bench.sqlite3";
    // atol and atoi give 0 for text that is not a number.
    const long links = argc > 2 ? std::atol(argv[2]) : 100'000;
    const int requests = argc > 3 ? std::atoi(argv[3]) : 2000;
    // Removing any earlier file makes the store start empty, so Fill's codes are new each run.
    std::remove(file.c_str());
    StoreOptions options;
    options.location = file;
    auto opened = LinkStore::Open(options);
    if (auto *error = std::get_if<StoreError>(&opened)) {
        std::fprintf(stderr, "store: %s\n", error->message.c_str());
        return 1;
    }
    auto store = std::move(std::get<std::unique_ptr<LinkStore>>(opened));
    if (!Fill(*store, links) || !AddOwnerIndex(file)) {
        std::fprintf(stderr, "could not fill the store\n");
        return 1;
    }
    WebConfig config;
    config.publicBase = "http://s.example";
    config.viewers = std::make_shared<OneViewer>();
    WebService web(*store, std::move(config));
    RouteTable routes;
    web.AddRoutes(routes);

    // A cursor deep in the list: the next link of the 250th page.
    std::string deep = "/links";
    // Follows "next" links up to 250 times and stops early when a page has none. The href is
    // HTML-escaped, so "&amp;" is turned back into '&' before the next request.
    for (int page = 0; page < 250; ++page) {
        std::smatch next;
        const std::string body = Get(routes, deep).body;
        if (!std::regex_search(body, next, std::regex("id=\"next\" rel=\"next\" href=\"([^\"]*)\"")))
            break;
        deep = std::regex_replace(next[1].str(), std::regex("&amp;"), "&");
    }
    // One warm-up request before resident memory is first read.
    Get(routes, "/links");
    const long before = ResidentKb();
    std::printf("%ld links of one owner, sqlite\n", links);
    Measure(routes, "first page", "/links", requests);
    Measure(routes, "first again", "/links", requests);
    Measure(routes, "deep page", deep, requests);
    // Only a quarter as many searches; %2F is an encoded '/'.
    Measure(routes, "search", "/links?q=articles%2F9999", requests / 4);
    Measure(routes, "tag", "/links?tag=tenth", requests);
    std::printf("resident %ld kB before the requests\n", before);
    std::remove(file.c_str());
    return 0;
}
