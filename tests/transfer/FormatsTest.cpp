// The readers of the files links move in: CSV as RFC 4180 has it, in pieces
// of any size; each format's fixture into records; bad rows with their lines.

#include "web/transfer/Csv.h"
#include "web/links/LinkCheck.h"
#include "web/transfer/LinkExport.h"
#include "web/transfer/LinkFormats.h"
#include "web/links/LinkJson.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KurzoShare;
using namespace KurzoShare::Web;

constexpr long long Now = 1'800'000'000;

struct CsvCase {
    const char *name;
    std::string text;
    std::vector<std::vector<std::string>> records;
    std::vector<std::size_t> lines;
};

std::vector<std::vector<std::string>> ReadAll(const std::string &Text, std::size_t Piece, std::vector<std::size_t> &Lines,
                                              std::string &Problem)
{
    CsvReader reader;
    std::vector<std::vector<std::string>> out;
    std::size_t at = 0;
    for (;;) {
        std::vector<std::string> fields;
        std::size_t line = 0;
        const auto step = reader.Next(fields, line);
        if (step == CsvReader::Step::Record) {
            out.push_back(fields);
            Lines.push_back(line);
        } else if (step == CsvReader::Step::NeedMore) {
            if (at >= Text.size()) {
                reader.End();
                continue;
            }
            reader.Feed(std::string_view(Text).substr(at, Piece));
            at += Piece;
        } else {
            if (step == CsvReader::Step::Bad)
                Problem = reader.Problem();
            return out;
        }
    }
}

class CsvRecords : public ::testing::TestWithParam<CsvCase> {};

// Fed whole, and a byte at a time: a quote or CR at a piece's end must not change what is read.
TEST_P(CsvRecords, SameRecordsAndLinesInAnyPieces)
{
    const auto &c = GetParam();
    for (const std::size_t piece : {c.text.size() + 1, std::size_t{1}, std::size_t{2}}) {
        std::vector<std::size_t> lines;
        std::string problem;
        EXPECT_EQ(ReadAll(c.text, piece, lines, problem), c.records) << "piece " << piece;
        EXPECT_EQ(lines, c.lines) << "piece " << piece;
        EXPECT_EQ(problem, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4180, CsvRecords,
    ::testing::Values(
        CsvCase{"Plain", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        CsvCase{"CrLfAndNoLastEnd", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        CsvCase{"QuotedCommaAndDoubledQuote", "\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}, {1}},
        CsvCase{"NewlineInsideQuotesCountsLines", "\"a\nb\",c\r\nd,e\n", {{"a\nb", "c"}, {"d", "e"}}, {1, 3}},
        CsvCase{"EmptyFields", ",,\n\"\",x\n", {{"", "", ""}, {"", "x"}}, {1, 2}}),
    [](const auto &Info) { return std::string(Info.param.name); });

TEST(CsvReader, MalformedRecordsStopWithTheirLine)
{
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {"ok\n\"never closed\n", "line 2: a quoted field that never ends"},
        {"ok\nab\"c\n", "line 2: a quote inside a field that does not begin with one"},
        {"\"a\"b\n", "line 1: text after a field's closing quote"},
        {std::string(MaxCsvRecordBytes + 10, 'x') + "\n", "line 1: a record longer than 65536 bytes"},
    };
    for (const auto &c : cases) {
        std::vector<std::size_t> lines;
        std::string problem;
        ReadAll(c.text, 4096, lines, problem);
        EXPECT_EQ(problem, c.problem) << c.text.substr(0, 20);
    }
}

TEST(CsvReader, WrittenFieldsReadBack)
{
    std::string out;
    CsvReader::Append(out, {"plain", "with,comma", "with \"quote\"", "two\r\nlines", ""});
    std::vector<std::size_t> lines;
    std::string problem;
    const auto records = ReadAll(out, 3, lines, problem);
    ASSERT_EQ(records.size(), 1u) << problem;
    EXPECT_EQ(records[0], (std::vector<std::string>{"plain", "with,comma", "with \"quote\"", "two\r\nlines", ""}));
}

// What a reader made of a file: each row as "line:code>target|created|visits|tags" or "line:!reason".
std::vector<std::string> Rows(LinkFormat Format, const std::string &Text, LinkFormat *Seen = nullptr,
                              std::string *Problem = nullptr)
{
    LinkReader reader(Format, Now);
    reader.Feed(Text);
    reader.End();
    std::vector<std::string> out;
    for (;;) {
        ReadRow row;
        const auto step = reader.Next(row);
        if (step == LinkReader::Step::Bad && Problem)
            *Problem = reader.Problem();
        if (step != LinkReader::Step::Row)
            break;
        std::string shown = std::to_string(row.line) + ":";
        if (const auto *why = std::get_if<std::string>(&row.row)) {
            shown += "!" + *why;
        } else {
            const auto &r = std::get<LinkRecord>(row.row);
            shown += r.code + ">" + r.longLink + "|" + std::to_string(r.createdAt) + "|" + std::to_string(r.visits) + "|";
            for (const auto &tag : r.tags)
                shown += tag + ";";
        }
        out.push_back(shown);
    }
    if (Seen)
        *Seen = reader.Format();
    return out;
}

struct FormatCase {
    const char *name;
    LinkFormat format;
    std::string text;
    std::vector<std::string> rows;
};

class FormatFixtures : public ::testing::TestWithParam<FormatCase> {};

// Each format read as named, and told apart by "auto" from its first bytes or header.
TEST_P(FormatFixtures, RowsAsNamedAndAsDetected)
{
    const auto &c = GetParam();
    EXPECT_EQ(Rows(c.format, c.text), c.rows);
    LinkFormat seen = LinkFormat::Auto;
    EXPECT_EQ(Rows(LinkFormat::Auto, c.text, &seen), c.rows);
    EXPECT_EQ(FormatName(seen), FormatName(c.format));
}

// 1704164645 = 2024-01-02T03:04:05Z
INSTANTIATE_TEST_SUITE_P(
    Peers, FormatFixtures,
    ::testing::Values(
        FormatCase{"KurzoCsv", LinkFormat::KurzoCsv,
                   "code,shortUrl,longUrl,createdAt,visits,tags,expiresAt,maxVisits,passwordProtected,redirectStatus,"
                   "forwardQuery,domain\r\n"
                   "abc,http://s/abc,https://a.example/x?y=1,2024-01-02T03:04:05Z,7,news|docs,,,false,302,false,\r\n"
                   "def,http://s/def,https://b.example/,2024-01-02T03:04:05Z,x,,,,false,302,false,\r\n",
                   {"2:abc>https://a.example/x?y=1|1704164645|7|news;docs;", "3:!访问次数不是整数。"}},
        FormatCase{"KurzoNdjson", LinkFormat::KurzoNdjson,
                   "{\"code\":\"abc\",\"longUrl\":\"https://a.example/\",\"createdAt\":\"2024-01-02T03:04:05Z\","
                   "\"visits\":3,\"tags\":[\"t\"],\"shortUrl\":\"http://s/abc\",\"gone\":null}\n"
                   "\n"
                   "[1,2]\n"
                   "{\"code\":\"pw1\",\"longUrl\":\"https://b.example/\",\"passwordProtected\":true}\n",
                   {"1:abc>https://a.example/|1704164645|3|t;", "3:!这一行不是 JSON 对象。",
                    "4:!有密码的链接导出时不带密码，不能导入。"}},
        FormatCase{"Yourls", LinkFormat::Yourls,
                   "keyword,url,title,timestamp,ip,clicks\n"
                   "ozh,https://ozh.example/,\"Ozh, the blog\",2024-01-02 03:04:05,10.0.0.1,42\n"
                   "bad,https://x.example/,t,yesterday,10.0.0.1,1\n",
                   {"2:ozh>https://ozh.example/|1704164645|42|", "3:!创建时间不是可读的时间：yesterday"}},
        FormatCase{"Shlink", LinkFormat::Shlink,
                   "createdAt,shortCode,shortUrl,longUrl,title,tags,visits\n"
                   "2024-01-02T04:04:05+01:00,sh1,https://s.example/sh1,https://long.example/,T,a|b,5\n"
                   "2024-01-02T03:04:05Z,sh2,https://s.example/sh2\n",
                   {"2:sh1>https://long.example/|1704164645|5|a;b;", "3:!这一行有 3 列，标题行有 7 列。"}},
        FormatCase{"Kutt", LinkFormat::Kutt,
                   "id,address,target,description,visit_count,created_at\n"
                   "9,kt1,https://kutt.example/,d,12,2024-01-02T03:04:05.000Z\n",
                   {"2:kt1>https://kutt.example/|1704164645|12|"}}),
    [](const auto &Info) { return std::string(Info.param.name); });

// An NDJSON line's fields by type: the wrong one is the line's reason, unknown ones are skipped at any depth.
TEST(LinkReader, NdjsonLinesOfTheWrongShape)
{
    const std::pair<std::string, std::string> cases[] = {
        {R"({"code":"abc","longUrl":"https://a.example/","extra":{"tags":5,"visits":[{}]},"tags":["x","x"]})",
         "1:abc>https://a.example/|1800000000|0|x;"},
        {R"({"code":"abc","longUrl":"https://a.example/","visits":"3"})", "1:!visits 须是整数。"},
        {R"({"code":"abc","longUrl":"https://a.example/","visits":1.5})", "1:!visits 须是整数。"},
        {R"({"code":"abc","longUrl":"https://a.example/","tags":"a,b"})", "1:!tags 须是文本的数组。"},
        {R"({"code":"abc","longUrl":"https://a.example/","tags":[["a"]]})", "1:!tags 须是文本的数组。"},
        {R"({"code":"abc","longUrl":"https://a.example/","expiresAt":"tomorrow"})",
         "1:!expiresAt 不是带时区的 ISO 8601 时间。"},
        {R"({"code":"abc","longUrl":"https://a.example/","forwardQuery":1})", "1:!forwardQuery 须是 true 或 false。"},
        {R"({"code":7,"longUrl":"https://a.example/"})", "1:!缺少 code 或 longUrl。"},
        {R"({"code":"abc","longUrl":"https://a.example/"} {})", "1:!这一行不是 JSON 对象。"},
        {R"("just text")", "1:!这一行不是 JSON 对象。"},
    };
    for (const auto &[line, shown] : cases)
        EXPECT_EQ(Rows(LinkFormat::KurzoNdjson, line + "\n"), std::vector<std::string>{shown}) << line;
}

TEST(LinkReader, AFileWithoutAKnownHeaderIsRefusedWithItsLine)
{
    std::string problem;
    EXPECT_TRUE(Rows(LinkFormat::Auto, "\nfoo,bar\n1,2\n", nullptr, &problem).empty());
    EXPECT_EQ(problem, "line 2: no header with the columns of a known format");
    EXPECT_TRUE(Rows(LinkFormat::Yourls, "shortCode,longUrl\na,b\n", nullptr, &problem).empty());
    EXPECT_EQ(problem, "line 1: no header with the columns of yourls");
}

// What the export writes, the reader gives back: every field a link keeps.
TEST(LinkExport, BothFormatsReadBackAsTheLinks)
{
    LinkRecord a;
    a.code = "abc";
    a.longLink = "https://a.example/p?q=\"1\",2";
    a.createdAt = 1704164645;
    a.visits = 9;
    a.tags = {"one", "two words"};
    a.rules.maxVisits = 100;
    a.rules.expiresAt = Now + 3600;
    a.rules.redirectStatus = 307;
    a.rules.forwardQuery = true;
    LinkRecord b;
    b.code = "x_y-z";
    b.longLink = "https://b.example/";
    b.createdAt = 5;
    for (const auto format : {ExportFormat::Ndjson, ExportFormat::Csv}) {
        std::string text = format == ExportFormat::Csv ? std::string(CsvHeader()) : std::string();
        LinkExporter lines(format, "http://s.example", Now);
        lines.Append(text, a);
        lines.Append(text, b);
        LinkReader reader(LinkFormat::Auto, Now);
        reader.Feed(text);
        reader.End();
        std::vector<LinkRecord> back;
        ReadRow row;
        while (reader.Next(row) == LinkReader::Step::Row) {
            ASSERT_TRUE(std::holds_alternative<LinkRecord>(row.row)) << std::get<std::string>(row.row);
            back.push_back(std::get<LinkRecord>(row.row));
        }
        ASSERT_EQ(back.size(), 2u) << text;
        for (std::size_t i = 0; i < 2; ++i) {
            const LinkRecord &want = i == 0 ? a : b;
            EXPECT_EQ(back[i].code, want.code);
            EXPECT_EQ(back[i].longLink, want.longLink);
            EXPECT_EQ(back[i].createdAt, want.createdAt);
            EXPECT_EQ(back[i].visits, want.visits);
            EXPECT_EQ(back[i].tags, want.tags);
            EXPECT_EQ(back[i].rules, want.rules);
        }
    }
    // An NDJSON line is the object an API read gives.
    std::string line;
    LinkExporter(ExportFormat::Ndjson, "http://s.example", Now).Append(line, a);
    EXPECT_EQ(nlohmann::json::parse(line), LinkRecordJson(a, "http://s.example", a.visits, Now));
}

// A spreadsheet runs a cell that begins with =, +, -, @, tab or CR as a
// formula: the CSV export puts a "'" before each such free-text cell, and our
// own import takes it off again, so a backup restores the text it saved.
TEST(LinkExport, CsvCellsNeverStartAFormulaAndReadBackAsTheyWere)
{
    const std::vector<std::vector<std::string>> tagsOf = {
        {"=HYPERLINK(\"http://evil.example\",\"x\")"}, {"+1"}, {"-2+3"}, {"@SUM(A1)"},
        {"'quoted"}, {"''twice"}, {"'=already"}, {"plain", "=second"}, {"a=b"}};
    std::string text(CsvHeader());
    LinkExporter lines(ExportFormat::Csv, "http://s.example", Now);
    std::vector<LinkRecord> links;
    for (std::size_t i = 0; i < tagsOf.size(); ++i) {
        LinkRecord link;
        link.code = (i % 2 ? "-c" : "c_") + std::to_string(i);
        link.longLink = "https://a.example/" + std::to_string(i);
        link.createdAt = 5;
        link.tags = tagsOf[i];
        lines.Append(text, link);
        links.push_back(std::move(link));
    }
    std::vector<std::size_t> at;
    std::string problem;
    const auto records = ReadAll(text, 4096, at, problem);
    ASSERT_EQ(records.size(), links.size() + 1) << problem;
    for (const auto &record : records)
        for (const auto &cell : record)
            EXPECT_TRUE(cell.empty() || std::string_view("=+-@\t\r").find(cell.front()) == std::string_view::npos)
                << "a cell a spreadsheet would run: " << cell;

    LinkReader reader(LinkFormat::Auto, Now);
    reader.Feed(text);
    reader.End();
    std::vector<LinkRecord> back;
    ReadRow row;
    while (reader.Next(row) == LinkReader::Step::Row) {
        ASSERT_TRUE(std::holds_alternative<LinkRecord>(row.row)) << std::get<std::string>(row.row);
        back.push_back(std::get<LinkRecord>(row.row));
    }
    ASSERT_EQ(back.size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(back[i].code, links[i].code);
        EXPECT_EQ(back[i].tags, links[i].tags);
    }
    // A file from before the guard, or from another service, reads as it is written.
    EXPECT_EQ(Rows(LinkFormat::KurzoCsv, "code,longUrl,tags\nabc,https://e.example/,'kept\n"),
              (std::vector<std::string>{"2:abc>https://e.example/|1800000000|0|'kept;"}));
    EXPECT_EQ(Rows(LinkFormat::Shlink, "shortCode,longUrl,tags\nabc,https://e.example/,'=kept\n"),
              (std::vector<std::string>{"2:abc>https://e.example/|1800000000|0|'=kept;"}));
}

// An NDJSON line is byte for byte the API read object's dump, whatever the
// link holds: every field set or none, text that must be escaped (quotes,
// backslashes, control characters, U+2028) or not (Chinese), bytes that are
// no UTF-8 (replaced), gone either way; on the default domain and another,
// each link alone and one after another through one exporter.
TEST(LinkExport, NdjsonLinesAreTheApiReadObjectsDumped)
{
    LinkRecord full;
    full.code = "全_1";
    full.longLink = "https://例子.测试/路径?q=\"引号\"&b=\\反\x01\x1f\x7f\t\n\r/\xE2\x80\xA8\xC3\x28";
    full.createdAt = 1704164645;
    full.visits = 42;
    full.tags = {"中文 标签", "tab\there", "\"q\"", "\xFF\xFE bad", "\\"};
    full.rules.expiresAt = Now + 3600;
    full.rules.maxVisits = 100;
    full.rules.passwordHash = "hash";
    full.rules.redirectStatus = 308;
    full.rules.forwardQuery = true;
    full.domain = "b.example";
    full.owner = 7;
    LinkRecord bare;
    bare.code = "b";
    bare.longLink = "https://b.example/";
    bare.createdAt = 0;
    LinkRecord expired = bare;
    expired.code = "e";
    expired.rules.expiresAt = Now - 1;
    expired.createdAt = 1704164645;
    LinkRecord used = bare;
    used.code = "u";
    used.rules.maxVisits = 5;
    used.visits = 5;
    used.domain = "b.example";
    const auto names = std::make_shared<const Domains>(std::vector<std::string>{"s.example", "b.example"}, "https",
                                                       "https://s.example");
    const auto dump = [](const nlohmann::json &Object) {
        return Object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    };
    LinkExporter onePlain(ExportFormat::Ndjson, "http://s.example", Now);
    LinkExporter oneNamed(ExportFormat::Ndjson, names, Now);
    std::string allPlain, allNamed, wantPlain, wantNamed;
    for (const LinkRecord *link : {&full, &bare, &expired, &used, &full}) {
        std::string plain, named;
        LinkExporter(ExportFormat::Ndjson, "http://s.example", Now).Append(plain, *link);
        LinkExporter(ExportFormat::Ndjson, names, Now).Append(named, *link);
        EXPECT_EQ(plain, dump(LinkRecordJson(*link, "http://s.example", link->visits, Now))) << link->code;
        EXPECT_EQ(named, dump(LinkRecordJson(*link, *names, link->visits, Now))) << link->code;
        wantPlain += plain;
        wantNamed += named;
        onePlain.Append(allPlain, *link);
        oneNamed.Append(allNamed, *link);
    }
    EXPECT_EQ(allPlain, wantPlain);
    EXPECT_EQ(allNamed, wantNamed);
}

// Rows no new link could be: refused by the one check every way in shares.
TEST(CheckNewLink, HostileRowsAreRefused)
{
    ShareRules rules;
    rules.ownHosts.push_back({"short.example", 443});
    const auto record = [](std::string Code, std::string Target) {
        LinkRecord r;
        r.code = std::move(Code);
        r.longLink = std::move(Target);
        r.createdAt = Now - 10;
        return r;
    };
    struct Case {
        const char *name;
        LinkRecord link;
        std::string_view code; // the refusal's; empty: passes
    };
    LinkRecord negative = record("neg", "https://a.example/");
    negative.visits = -1;
    LinkRecord huge = record("big", "https://a.example/");
    huge.visits = std::numeric_limits<long long>::max(); // would overflow on the next visit
    LinkRecord most = record("most", "https://a.example/");
    most.visits = MaxVisitCount;
    LinkRecord future = record("fut", "https://a.example/");
    future.createdAt = Now + 10 * 24 * 3600;
    LinkRecord longTag = record("tag", "https://a.example/");
    longTag.tags = {std::string(65, 't')};
    LinkRecord splitTag = record("tgs", "https://a.example/");
    splitTag.tags = {"a|b"};
    LinkRecord expired = record("exp", "https://a.example/");
    expired.rules.expiresAt = Now - 1;
    LinkRecord status = record("st1", "https://a.example/");
    status.rules.redirectStatus = 200;
    const Case cases[] = {
        {"Fine", record("fine", "https://a.example/"), ""},
        {"NoCodeIsFine", record("", "https://a.example/"), ""},
        {"JavascriptTarget", record("js1", "javascript:alert(1)"), "invalid_url"},
        {"DataTarget", record("dat", "data:text/html,<b>x</b>"), "invalid_url"},
        {"LineBreakInTarget", record("crl", "https://a.example/\r\nSet-Cookie: x"), "invalid_url"},
        {"NulInTarget", record("nul", std::string("https://a.example/\0x", 19)), "invalid_url"},
        {"TheServiceItself", record("own", "https://short.example/abc"), "invalid_url"},
        {"CodeWithSlash", record("a/b", "https://a.example/"), "invalid_alias"},
        {"CodeOfAPage", record("healthz", "https://a.example/"), "alias_reserved"},
        {"NegativeVisits", negative, "invalid_visits"},
        {"VisitsPastTheBound", huge, "invalid_visits"},
        {"VisitsAtTheBound", most, ""},
        {"TheServiceOverPlainHttp", record("own2", "http://short.example/abc"), "invalid_url"},
        {"CreatedInTheFuture", future, "invalid_created_at"},
        {"TagTooLong", longTag, "invalid_tag_length"},
        {"TagWithTheCsvSeparator", splitTag, "invalid_tags"},
        {"Expired", expired, "expiry_in_past"},
        {"RedirectStatus", status, "invalid_redirect_status"},
    };
    // An import's rows share one HostVerdicts: the same answers, twice over.
    HostVerdicts known;
    for (int round = 0; round < 2; ++round)
        for (const auto &c : cases) {
            const auto refusal = CheckNewLink(c.link, rules, Now);
            EXPECT_EQ(refusal ? refusal->code : std::string_view(), c.code) << c.name;
            const auto remembered = CheckNewLink(c.link, rules, Now, known);
            EXPECT_EQ(remembered ? remembered->code : std::string_view(), c.code) << c.name;
        }
}

} // namespace
