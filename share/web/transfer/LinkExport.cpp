/*
 * Turns stored link records into export text, one link per call. Each link becomes either an
 * NDJSON line that matches the API read object's dump, or a guarded CSV row under CsvHeader's
 * columns. Append picks the writer by the format fixed at construction. Both writers share two
 * small caches: the base URL of the last domain seen and the ISO text of the last creation time,
 * so runs of links with the same domain or the same second skip the lookups. The NDJSON writer
 * reuses one JsonLine buffer across calls, which is why an exporter is used by one thread at a
 * time.
 */
#include "web/transfer/LinkExport.h"

#include "web/transfer/Csv.h"
#include "web/links/LinkJson.h"
#include "web/reply/WebPage.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <string_view>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

} // namespace

// An NDJSON line written key by key in the order nlohmann's object keeps them
// (sorted), so that the line is byte for byte the API read object's dump,
// without building that object for each link. Every string value goes through
// nlohmann's own serializer (the one json::dump uses) for its escaping.
struct LinkExporter::JsonLine {
    // Cleared at the start of each AppendJson, filled with the whole line, then copied to the
    // caller's output. The serializer's output adapter stays bound to this string for the
    // JsonLine's life.
    std::string line;               // the serializer writes here
    // Holds one string value at a time, so String can hand the serializer a json value by reusing
    // this one instead of making a new one per value.
    json text = std::string();      // one string value at a time
    // Scratch for the short URL, kept across links so its buffer is reused.
    std::string shortUrl;
    // The indent character goes unused because dump is called without pretty printing. With the
    // replace handler, invalid UTF-8 in a value is replaced instead of throwing, so one bad
    // description does not abort the export.
    nlohmann::detail::serializer<json> out{nlohmann::detail::output_adapter<char, std::string>(line), ' ',
                                           json::error_handler_t::replace};

    // Writes the comma unless First, then the quoted name and the colon. Names go in unescaped, so
    // any new key must be plain text with no quote or backslash.
    void Key(std::string_view Name, bool First = false)
    {
        if (!First)
            line += ',';
        line += '"';
        line += Name; // our own names, nothing to escape
        line += "\":";
    }
    // Dumped with no pretty printing, ensure_ascii off (non-ASCII bytes written as they are) and
    // indent 0. This gives the same quoting and escaping json::dump gives the API object.
    void String(std::string_view Value)
    {
        text.get_ref<std::string &>().assign(Value);
        out.dump(text, false, false, 0);
    }
    void Number(long long Value)
    {
        // Twenty-four bytes hold any long long: the longest, -9223372036854775808, is 20
        // characters. So to_chars cannot run out of room, and ptr always ends the digits.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, Value).ptr;
        line.append(digits, end);
    }
    void Flag(bool Value) { line += Value ? "true" : "false"; }
    void Null() { line += "null"; }
};

// Must name the same columns, in the same order, as the cells AppendCsv writes; LinkReader maps
// the columns back by these names.
std::string_view CsvHeader()
{
    return "code,shortUrl,longUrl,createdAt,visits,tags,expiresAt,maxVisits,passwordProtected,redirectStatus,"
           "forwardQuery,domain\r\n";
}

// Every link gets Base as its short-link prefix. names_ stays null, so BaseOf returns base_ and
// domains are written as stored.
LinkExporter::LinkExporter(ExportFormat Format, std::string Base, long long Now)
    : format_(Format), base_(std::move(Base)), now_(Now), json_(std::make_unique<JsonLine>())
{
}

// Short links and domain names come from Names for each link's stored domain; base_ stays empty.
LinkExporter::LinkExporter(ExportFormat Format, std::shared_ptr<const Domains> Names, long long Now)
    : format_(Format), names_(std::move(Names)), now_(Now), json_(std::make_unique<JsonLine>())
{
}

LinkExporter::~LinkExporter() = default;
LinkExporter::LinkExporter(LinkExporter &&) noexcept = default;
LinkExporter &LinkExporter::operator=(LinkExporter &&) noexcept = default;

// With Names, each stored domain is looked up once per run of equal domains. lastDomain_ is an
// optional so that an empty stored domain is still a cached key, distinct from nothing cached yet.
// The returned reference is valid until the next call.
const std::string &LinkExporter::BaseOf(const std::string &Stored)
{
    if (!names_)
        return base_;
    if (!lastDomain_ || *lastDomain_ != Stored) {
        lastBase_ = names_->BaseOf(Stored);
        lastDomain_ = Stored;
    }
    return lastBase_;
}

const std::string &LinkExporter::CreatedOf(long long When)
{
    // Reformats only when the time changes. The empty test covers the first call: lastCreated_
    // starts at -1, so without it a link created at -1 would get the still-empty text.
    if (When != lastCreated_ || created_.empty()) {
        created_ = IsoTime(When);
        lastCreated_ = When;
    }
    return created_;
}

void LinkExporter::Append(std::string &Out, const LinkRecord &Link)
{
    if (format_ == ExportFormat::Ndjson)
        AppendJson(Out, Link);
    else
        AppendCsv(Out, Link);
}

// The keys of FillLinkRecordJson's object, in its (sorted) order.
void LinkExporter::AppendJson(std::string &Out, const LinkRecord &Link)
{
    // Keys must stay in the byte-sorted order nlohmann's object keeps (code, createdAt,
    // description … title, visits), or the line stops matching the API dump. A new key goes in its
    // sorted place.
    const auto &rules = Link.rules;
    JsonLine &j = *json_;
    j.line.clear();
    j.line += '{';
    j.Key("code", true);
    j.String(Link.code);
    j.Key("createdAt");
    j.String(CreatedOf(Link.createdAt));
    j.Key("description");
    // An empty description is written as null, not as an empty string; title below is handled the
    // same way.
    if (Link.description.empty())
        j.Null();
    else
        j.String(Link.description);
    j.Key("domain");
    // With Names the domain's name comes from it. Otherwise the stored value is written, or null
    // when it is empty.
    if (names_)
        j.String(names_->NameOf(Link.domain));
    else if (Link.domain.empty())
        j.Null();
    else
        j.String(Link.domain);
    j.Key("expiresAt");
    if (rules.expiresAt)
        j.String(IsoTime(*rules.expiresAt));
    else
        j.Null();
    j.Key("forwardQuery");
    j.Flag(rules.forwardQuery);
    j.Key("gone");
    // GoneReason is judged against now_, fixed at construction, so every line of one export uses
    // the same instant.
    if (const auto gone = GoneReason(rules, Link.visits, now_))
        j.String(*gone);
    else
        j.Null();
    j.Key("longUrl");
    j.String(Link.longLink);
    j.Key("maxVisits");
    if (rules.maxVisits)
        j.Number(*rules.maxVisits);
    else
        j.Null();
    j.Key("passwordProtected");
    // Only whether a hash exists is written, never the hash itself. That is why both readers
    // refuse a link marked true.
    j.Flag(!rules.passwordHash.empty());
    j.Key("publicStats");
    j.Flag(Link.publicStats);
    j.Key("redirectStatus");
    j.Number(rules.redirectStatus);
    // The rules' and split's texts are the compact JSON they were stored as.
    j.Key("rules");
    // The stored text is inserted raw, so it must already be compact JSON. An empty one becomes an
    // empty array so that the line stays valid JSON.
    j.line += rules.routing.RulesText().empty() ? std::string_view("[]") : std::string_view(rules.routing.RulesText());
    j.Key("shortUrl");
    j.shortUrl.assign(BaseOf(Link.domain)).append("/").append(Link.code);
    j.String(j.shortUrl);
    j.Key("split");
    j.line += rules.routing.SplitText().empty() ? std::string_view("[]") : std::string_view(rules.routing.SplitText());
    j.Key("tags");
    j.line += '[';
    for (std::size_t i = 0; i < Link.tags.size(); ++i) {
        if (i > 0)
            j.line += ',';
        j.String(Link.tags[i]);
    }
    j.line += ']';
    j.Key("title");
    if (Link.title.empty())
        j.Null();
    else
        j.String(Link.title);
    j.Key("visits");
    j.Number(Link.visits);
    // Each object ends with a newline, the separator LinkReader splits NDJSON on.
    j.line += "}\n";
    Out += j.line;
}

void LinkExporter::AppendCsv(std::string &Out, const LinkRecord &Link)
{
    const std::string &Base = BaseOf(Link.domain);
    const std::string_view domain = names_ ? names_->NameOf(Link.domain) : std::string_view(Link.domain);
    // Tags are joined with |, the separator LinkReader's tagSeparator_ splits on when the file is
    // read back.
    std::string tags;
    for (const auto &tag : Link.tags) {
        if (!tags.empty())
            tags += '|';
        tags += tag;
    }
    const auto &rules = Link.rules;
    const std::string &created = CreatedOf(Link.createdAt);
    // An unset expiry or visit limit becomes an empty cell, which the reader leaves as unset.
    const std::string expires = rules.expiresAt ? IsoTime(*rules.expiresAt) : std::string();
    const std::string visits = std::to_string(Link.visits);
    const std::string maxVisits = rules.maxVisits ? std::to_string(*rules.maxVisits) : std::string();
    const std::string status = std::to_string(rules.redirectStatus);
    const std::string shortUrl = Base + "/" + Link.code;
    // Codes, tags and domains are free text: guarded against formulas, and read back so by LinkReader.
    CsvReader::AppendGuarded(Out, {Link.code, shortUrl, Link.longLink, created, visits, tags, expires, maxVisits,
                            rules.passwordHash.empty() ? "false" : "true", status,
                            rules.forwardQuery ? "true" : "false", domain});
}

} // namespace KurzoShare::Web
