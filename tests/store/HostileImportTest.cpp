// --import-from reads a file it cannot trust: only a links table of the
// expected shape, each row checked on its own, within its limits.

#include "store/ImportLinks.h"
#include "store/LinkStore.h"
#include "TempDir.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace KurzoShare;
using namespace KurzoTest;

namespace {

using DbPtr = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// Writes a source file with Schema and returns its open handle. Failures use EXPECT rather than
// ASSERT because gtest's ASSERT macros only work in functions that return void. The handle closes
// when the caller's block ends, which the tests rely on so the file is complete before the import
// reads it.
DbPtr Make(const std::filesystem::path &File, const char *Schema)
{
    sqlite3 *raw = nullptr;
    EXPECT_EQ(sqlite3_open(File.c_str(), &raw), SQLITE_OK);
    DbPtr db(raw, &sqlite3_close);
    // sqlite3_exec runs every statement in Schema in turn, so one schema string may create more
    // than one object.
    EXPECT_EQ(sqlite3_exec(db.get(), Schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
    return db;
}

// A row of any values, bound as they are so that NULs and wrong types go in as given.
void Row(sqlite3 *Db, const std::string &Code, const std::string &Link, const char *Created, long long Visits)
{
    sqlite3_stmt *raw = nullptr;
    // The fifth value is always 0, which fills the alias column of LooseTable.
    ASSERT_EQ(sqlite3_prepare_v2(Db, "INSERT INTO links VALUES (?1, ?2, ?3, ?4, 0)", -1, &raw, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> insert(raw, &sqlite3_finalize);
    // Binding with an explicit length keeps a NUL byte inside the text instead of ending the
    // string there, which the Nul0001 row needs.
    sqlite3_bind_text(raw, 1, Code.data(), static_cast<int>(Code.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(raw, 2, Link.data(), static_cast<int>(Link.size()), SQLITE_TRANSIENT);
    char *end = nullptr;
    // Created becomes an integer only if the whole string parses as base 10. "1600000000" goes in
    // as that number, but "yesterday" stops strtoll at its first character, so end is not at the
    // terminator and the value is bound as text, which the loose table keeps.
    const long long number = std::strtoll(Created, &end, 10);
    if (*end == '\0')
        sqlite3_bind_int64(raw, 3, number);
    else
        sqlite3_bind_text(raw, 3, Created, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(raw, 4, Visits);
    ASSERT_EQ(sqlite3_step(raw), SQLITE_DONE) << sqlite3_errmsg(Db);
}

// Each test gets a fresh LinkStore on target.sqlite3 in a temporary folder, and its untrusted
// source file is written beside it at Source().
class HostileImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        StoreOptions options;
        options.location = (dir_.path() / "target.sqlite3").string();
        auto opened = LinkStore::Open(std::move(options));
        // Open's result holds either the store or another alternative, and the test stops unless
        // it is the store.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(opened));
        store_ = std::move(std::get<0>(opened));
    }
    std::filesystem::path Source() const { return dir_.path() / "source.sqlite3"; }

    // dir_ is declared before store_, so store_ is destroyed first and closes its file before the
    // temporary folder is removed.
    KurzoShareTest::TempDir dir_;
    std::unique_ptr<LinkStore> store_;
};

// A loose (not STRICT) table takes any value in any column.
constexpr const char *LooseTable =
    "CREATE TABLE links (code TEXT, long_url TEXT, created_at INTEGER, visits INTEGER, alias INTEGER)";

const RowCheck WebLinksOnly = [](const LinkRecord &Record) -> std::optional<std::string> {
    if (!Record.longLink.starts_with("http://") && !Record.longLink.starts_with("https://"))
        return "not a web link";
    return std::nullopt;
};

TEST_F(HostileImport, BadRowsAreRefusedOneByOneAndTheRestStored)
{
    {
        auto db = Make(Source(), LooseTable);
        Row(db.get(), "Good001", "https://example.com/good", "1600000000", 3);
        Row(db.get(), "CrLf001", "https://example.com/\r\nSet-Cookie: x=y", "1600000000", 0);
        Row(db.get(), "LfOnly1", "https://example.com/\nx", "1600000000", 0);
        Row(db.get(), "Nul0001", std::string("https://example.com/\0tail", 24), "1600000000", 0);
        Row(db.get(), "Script1", "javascript:alert(document.cookie)", "1600000000", 0);
        Row(db.get(), "Data001", "data:text/html,<script>alert(1)</script>", "1600000000", 0);
        Row(db.get(), "Negativ", "https://example.com/negative", "1600000000", -7);
        Row(db.get(), "BadTime", "https://example.com/time", "yesterday", 0);
        Row(db.get(), "Good002", "https://example.com/good2", "1600000001", 0);
    }
    // The block above has closed the source connection, so every row is written before the import
    // opens the file.
    auto done = ImportLinksChecked(Source().string(), *store_, WebLinksOnly);
    ASSERT_TRUE(std::holds_alternative<ImportOutcome>(done)) << std::get<StoreError>(done).message;
    const auto &outcome = std::get<ImportOutcome>(done);
    EXPECT_EQ(outcome.counts.added, 2);
    std::vector<std::string> refused;
    for (const auto &row : outcome.refused) {
        refused.push_back(row.code);
        EXPECT_FALSE(row.reason.empty()) << row.code;
    }
    // The expected list follows the order in which the rows were written, so refusals are reported
    // in source order.
    EXPECT_EQ(refused, (std::vector<std::string>{"CrLf001", "LfOnly1", "Nul0001", "Script1", "Data001", "Negativ",
                                                 "BadTime"}));
    for (const auto &code : refused)
        EXPECT_EQ(std::get<std::optional<std::string>>(FindNow(*store_, code)), std::nullopt) << code;
    // The visit count of an accepted row is taken over from the source: 3 here.
    EXPECT_EQ(std::get<std::optional<LinkInfo>>(InfoNow(*store_, "Good001"))->visits, 3);
    EXPECT_EQ(std::get<long long>(CountNow(*store_)), 2);
}

// Each schema must fail as a whole: a view that recurses without end, an integer code column, no
// created_at, visits without alias, and no links table at all. The final count of 0 shows none of
// them stored anything.
TEST_F(HostileImport, FilesOfTheWrongShapeAreRefusedWhole)
{
    const struct {
        const char *name;
        const char *schema;
    } files[] = {
        {"a recursive view", "CREATE VIEW links AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
                             " SELECT 'c' || i AS code, 'https://example.com/' || i AS long_url,"
                             " 1 AS created_at, 0 AS visits, 0 AS alias FROM n"},
        {"a code that is a number", "CREATE TABLE links (code INTEGER, long_url TEXT, created_at INTEGER)"},
        {"no time", "CREATE TABLE links (code TEXT, long_url TEXT)"},
        {"visits without alias", "CREATE TABLE links (code TEXT, long_url TEXT, created_at INTEGER, visits INTEGER)"},
        {"no links at all", "CREATE TABLE other (code TEXT)"},
    };
    for (const auto &file : files) {
        // The previous round's file is removed so each schema starts on an empty database. The
        // handle Make returns is a temporary that closes at the end of the statement.
        std::filesystem::remove(Source());
        Make(Source(), file.schema);
        auto done = ImportLinksChecked(Source().string(), *store_, WebLinksOnly);
        EXPECT_TRUE(std::holds_alternative<StoreError>(done)) << file.name;
    }
    EXPECT_EQ(std::get<long long>(CountNow(*store_)), 0);
}

// Five rows against a limit of 3 fail the whole import. The later count of 5 added, not 2, shows
// that the failed attempt stored none of the rows. A limit of 5 admits exactly five rows.
TEST_F(HostileImport, MoreRowsThanTheLimitIsAnError)
{
    {
        auto db = Make(Source(), LooseTable);
        for (int i = 0; i < 5; ++i)
            Row(db.get(), "Many00" + std::to_string(i), "https://example.com/" + std::to_string(i), "1", 0);
    }
    ImportLimits limits;
    limits.rows = 3;
    // The empty {} RowCheck leaves only the import's own row checks.
    EXPECT_TRUE(std::holds_alternative<StoreError>(ImportLinksChecked(Source().string(), *store_, {}, limits)));
    limits.rows = 5;
    auto done = ImportLinksChecked(Source().string(), *store_, {}, limits);
    ASSERT_TRUE(std::holds_alternative<ImportOutcome>(done));
    EXPECT_EQ(std::get<ImportOutcome>(done).counts.added, 5);
}

} // namespace
