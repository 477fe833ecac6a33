// A file of links into a store, as "kurzo-share import" reads it: exported
// from one store and imported into a fresh one of either kind it is the same
// links; a second import adds nothing; hostile rows are refused by line.

#include "admin/ImportFile.h"
#include "web/transfer/LinkExport.h"
#include "web/links/LinkJson.h"
#include "store/Records.h"

#include "PgCluster.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace {

using namespace KurzoShare;
using namespace KurzoTest;
using namespace KurzoShare::Admin;

std::unique_ptr<LinkStore> OpenAt(const std::string &Location)
{
    StoreOptions options;
    options.location = Location;
    options.log = [](const std::string &) {};
    auto opened = LinkStore::Open(std::move(options));
    if (auto *error = std::get_if<StoreError>(&opened))
        ADD_FAILURE() << error->message;
    return std::holds_alternative<StoreError>(opened) ? nullptr : std::move(std::get<0>(opened));
}

// Every link of Store as Format, as the export writes it.
std::string Exported(LinkStore &Store, Web::ExportFormat Format)
{
    // Only CSV starts with the header row; NDJSON text is the link lines alone.
    std::string text = Format == Web::ExportFormat::Csv ? std::string(Web::CsvHeader()) : std::string();
    // The base and the number are fixed, so two exports of the same links give equal text and
    // RoundTrip can compare them byte for byte.
    Web::LinkExporter lines(Format, "http://s.example", 1'800'000'000);
    // ExportAll reports its end through a callback; the promise turns that into a blocking wait,
    // so text is complete before it is returned.
    std::promise<StoreResult<long long>> done;
    Store.ExportAll(
        [&](const LinkRecord &Link) {
            lines.Append(text, Link);
            return true;
        },
        [&](StoreResult<long long> Given) { done.set_value(std::move(Given)); });
    // given holds either the store's long long result or a StoreError; only which one it holds is
    // checked, and the count itself is not compared.
    const auto given = done.get_future().get();
    EXPECT_TRUE(std::holds_alternative<long long>(given));
    return text;
}

// Result of one Import call: the tally from ImportFile, and each refused row as text.
struct Outcome {
    ImportTally tally;
    std::vector<std::string> refused; // "line:code:reason"
};

// Runs ImportFile over Text with Batch rows per batch and s.example on port 80 listed as the
// store's own host, so a row whose target points there is refused. A StoreError for the whole
// import becomes a test failure and leaves the tally at its defaults.
Outcome Import(LinkStore &Store, const std::string &Text, std::size_t Batch = 3)
{
    std::istringstream in(Text);
    Outcome outcome;
    ImportFileOptions options;
    options.batch = Batch;
    options.rules.ownHosts.push_back({"s.example", 80});
    // Refused rows are kept in the order the callback reports them, and the hostile-row test
    // compares that order with line numbers.
    options.refused = [&](const LineRefused &Row) {
        outcome.refused.push_back(std::to_string(Row.line) + ":" + Row.code + ":" + Row.reason);
    };
    auto imported = ImportFile(in, Store, options);
    if (auto *error = std::get_if<StoreError>(&imported))
        ADD_FAILURE() << error->message;
    else
        outcome.tally = std::get<ImportTally>(imported);
    return outcome;
}

// Seven links with tags, rules and visits: more than two batches of three.
void Seed(LinkStore &Store)
{
    // Each long link carries a comma and quotes, which a CSV export has to quote and an import has
    // to read back intact.
    std::vector<LinkRecord> links;
    for (int i = 0; i < 7; ++i) {
        LinkRecord r;
        r.code = "seed" + std::to_string(i);
        r.longLink = "https://example.com/page/" + std::to_string(i) + "?a=1,b=\"2\"";
        r.createdAt = 1'700'000'000 + i;
        // Visit counts differ per link (0, 11, 22 up to 66), so a round trip that dropped or
        // swapped them would change the export.
        r.visits = i * 11;
        // Links 0, 2, 4 and 6 get two tags each; the odd ones keep none.
        if (i % 2 == 0)
            r.tags = {"even", "t" + std::to_string(i)};
        if (i == 3) {
            r.rules.maxVisits = 500;
            r.rules.redirectStatus = 308;
            r.rules.forwardQuery = true;
            // The expiry is a day ahead of now, so the link is still live when it is exported and
            // imported again.
            r.rules.expiresAt = NowSeconds() + 86400;
        }
        // Link 5 carries both routing texts, the conditional rules and the weighted split, which
        // the NDJSON check in RoundTrip looks for.
        if (i == 5) {
            EXPECT_TRUE(SetRoutingTexts(
                r.rules,
                R"([{"target":"https://example.com/fr","when":{"language":["fr"],"after":"2030-01-01T08:00:00","zone":"Europe/Paris"}},)"
                R"({"target":"https://example.com/lan","status":307,"when":{"cidr":["10.0.0.0/8"],"query":{"a":null}}}])",
                R"([{"target":"https://example.com/a","weight":1},{"target":"https://example.com/b","weight":3}])"));
        }
        links.push_back(r);
    }
    std::promise<StoreResult<ImportReport>> done;
    // Seeding goes straight to ImportRecords with {} as its second argument, not through
    // ImportFile, so the round trip starts from records the file import did not make.
    Store.ImportRecords(links, {}, [&](StoreResult<ImportReport> R) { done.set_value(std::move(R)); });
    auto report = done.get_future().get();
    ASSERT_TRUE(std::holds_alternative<ImportReport>(report));
    ASSERT_EQ(std::get<ImportReport>(report).counts.added, 7);
}

// Seeds a store at From, then for each format exports it, imports the text into its own fresh
// store, and checks that the target exports the very same text after a first import and after a
// second one of the same file.
void RoundTrip(const std::string &From, const std::string &IntoCsv, const std::string &IntoNdjson)
{
    auto source = OpenAt(From);
    ASSERT_TRUE(source);
    Seed(*source);
    // CSV goes into IntoCsv and NDJSON into IntoNdjson, so neither import sees links the other one
    // added.
    for (const auto &[format, into] : {std::pair{Web::ExportFormat::Csv, IntoCsv},
                                       std::pair{Web::ExportFormat::Ndjson, IntoNdjson}}) {
        const std::string file = Exported(*source, format);
        // Only the NDJSON text is searched for link 5's routing arrays.
        if (format == Web::ExportFormat::Ndjson) {
            EXPECT_NE(file.find(R"("rules":[{"target":"https://example.com/fr")"), std::string::npos) << file;
            EXPECT_NE(file.find(R"("split":[{"target":"https://example.com/a","weight":1})"), std::string::npos) << file;
        }
        auto target = OpenAt(into);
        ASSERT_TRUE(target);
        // With the default batch of three, the seven rows go in as batches of 3, 3 and 1.
        const Outcome first = Import(*target, file);
        EXPECT_EQ(first.tally.rows, 7);
        EXPECT_EQ(first.tally.counts.added, 7);
        // The message after << is built only when the check fails, that is when the list is not
        // empty, so front() always has an element to read.
        EXPECT_TRUE(first.refused.empty()) << first.refused.front();
        // Comparing with file checks every field the export writes, not just the count of added
        // rows.
        EXPECT_EQ(Exported(*target, format), file);
        // Again: every code is there with its target already.
        const Outcome second = Import(*target, file);
        EXPECT_EQ(second.tally.counts.added, 0);
        EXPECT_EQ(second.tally.counts.present, 7);
        EXPECT_EQ(Exported(*target, format), file);
    }
}

TEST(ImportFile, ExportedLinksComeBackTheSameInAFreshSqliteStore)
{
    // Three SQLite files in one temporary directory: the source and one fresh target per format.
    KurzoTest::TempDir dir;
    RoundTrip(dir.filePath("from.sqlite3"), dir.filePath("csv.sqlite3"), dir.filePath("ndjson.sqlite3"));
}

TEST(ImportFile, ExportedLinksComeBackTheSameInAFreshPostgresStore)
{
    // An empty error() means the cluster started; each store then gets its own database in it.
    KurzoTest::PgCluster cluster;
    ASSERT_EQ(cluster.error(), "");
    ASSERT_TRUE(cluster.createDatabase("source"));
    ASSERT_TRUE(cluster.createDatabase("csv"));
    ASSERT_TRUE(cluster.createDatabase("ndjson"));
    RoundTrip(cluster.uri("source"), cluster.uri("csv"), cluster.uri("ndjson"));
}

TEST(ImportFile, HostileRowsAreRefusedByLineAndTheRestStored)
{
    KurzoTest::TempDir dir;
    auto store = OpenAt(dir.filePath("links.sqlite3"));
    ASSERT_TRUE(store);
    const std::string file = "keyword,url,title,timestamp,ip,clicks\r\n"
                             "good1,https://a.example/1,,2024-01-02 03:04:05,,1\r\n"
                             "\"crlf\",\"https://a.example/\r\nLocation: x\",,,,1\r\n"
                             "js1,javascript:alert(1),,,,1\r\n"
                             "dat,\"data:text/html,<b>x</b>\",,,,1\r\n"
                             "neg,https://a.example/n,,,,-5\r\n"
                             "own,http://s.example/good1,,,,1\r\n" +
                             std::string("zero,https://a.example/\0z,,,,1\r\n", 32) +
                             "good2,https://a.example/2,,,,2\r\n";
    // A batch of two spreads the eight rows over several batches.
    const Outcome outcome = Import(*store, file, 2);
    // Eight data rows: good1 and good2 are added, and each of the other six is refused with one
    // report.
    EXPECT_EQ(outcome.tally.rows, 8);
    EXPECT_EQ(outcome.tally.counts.added, 2);
    EXPECT_EQ(outcome.tally.counts.refused, 6);
    const std::vector<std::string> expected = {"3:crlf:", "5:js1:", "6:dat:", "7:neg:", "8:own:", "9:zero:"};
    ASSERT_EQ(outcome.refused.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(outcome.refused[i].rfind(expected[i], 0), 0u) << outcome.refused[i];
    // The store itself holds only the two good rows.
    auto count = CountNow(*store);
    ASSERT_TRUE(std::holds_alternative<long long>(count));
    EXPECT_EQ(std::get<long long>(count), 2);
}

// A code that belongs to another target here is left out, not overwritten.
TEST(ImportFile, ACodeOfAnotherTargetIsAClashAndKeepsItsTarget)
{
    KurzoTest::TempDir dir;
    auto store = OpenAt(dir.filePath("links.sqlite3"));
    ASSERT_TRUE(store);
    // The first import stores mine; its outcome is not checked here.
    Import(*store, "keyword,url\nmine,https://a.example/mine\n");
    // The same code with another target is counted as a clash rather than added or present.
    const Outcome outcome = Import(*store, "keyword,url\nmine,https://evil.example/\n");
    EXPECT_EQ(outcome.tally.counts.clashes, 1);
    auto info = InfoNow(*store, "mine");
    ASSERT_TRUE(std::holds_alternative<std::optional<LinkInfo>>(info));
    ASSERT_TRUE(std::get<std::optional<LinkInfo>>(info));
    EXPECT_EQ(std::get<std::optional<LinkInfo>>(info)->longLink, "https://a.example/mine");
}

// The command: its usage, a file it cannot read, and an SQLite file of kurzo-share told by its first bytes.
TEST(ImportCommand, UsageFailuresAndAnSqliteFile)
{
    KurzoTest::TempDir dir;
    const std::string from = dir.filePath("from.sqlite3");
    {
        auto store = OpenAt(from);
        ASSERT_TRUE(store);
        Seed(*store);
    }
    const std::string into = dir.filePath("into.sqlite3");
    // A CSV of one row; the shlink case uses it to show that a header lacking that format's
    // columns is refused.
    const std::string csv = dir.write("links.csv", "keyword,url\nabc,https://a.example/\n");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int exit;
        std::string says;
    };
    // Cases run in order against one target file: SqliteFile adds the seven seeded links, so
    // SqliteFileAgain and TheOldFlag find all seven there. Exit 2 comes with the argument errors,
    // 1 with a file that cannot be opened or has the wrong header, and 0 with the imports.
    const Case cases[] = {
        {"NoFile", {"import", "--db", into}, 2, "import wants the file"},
        {"UnknownFormat", {"import", csv, "--db", into, "--format", "bitly"}, 2, "unknown format 'bitly'"},
        {"TwoFiles", {"import", csv, csv, "--db", into}, 2, "unexpected"},
        {"Missing", {"import", dir.filePath("none.csv"), "--db", into}, 1, "cannot open"},
        {"WrongFormat", {"import", csv, "--db", into, "--format", "shlink"}, 1, "no header with the columns of shlink"},
        {"SqliteFile", {"import", from, "--db", into}, 0, "7 added, 0 there already"},
        {"SqliteFileAgain", {"import", from, "--db", into}, 0, "0 added, 7 there already"},
        {"TheOldFlag", {"--import-from", from, "--db", into}, 0, "0 added, 7 there already"},
    };
    for (const auto &c : cases) {
        // The program path KURZO_SHARE goes first, followed by the case's own arguments.
        std::vector<std::string> argv = {KURZO_SHARE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = KurzoTest::RunProgram(argv);
        EXPECT_EQ(run.exitCode, c.exit) << c.name << ": " << run.err;
        // Each case is matched by a piece of its stderr text, not by the full message.
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    }
}

} // namespace
