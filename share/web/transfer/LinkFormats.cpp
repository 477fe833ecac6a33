/*
 * Reads link files, fed in chunks, into link records: this service's own CSV and NDJSON, and the
 * CSV exports of YOURLS, Shlink and Kutt. The caller passes bytes to Feed as they arrive, calls
 * End after the last, and calls Next repeatedly. Next gives Row for each link or refused row,
 * NeedMore until more bytes or End, Done at the end, and Bad once the file cannot be read on. CSV
 * goes through CsvReader; the header is matched against ColumnNames to give columns_, by which
 * TakeCell fills each record. NDJSON collects in text_, and each line goes to LinkOfJsonLine. In
 * Auto mode the first bytes wait in text_ until Decide picks the format.
 */
#include "web/transfer/LinkFormats.h"

#include "request/Trim.h"
#include "web/links/LinkFields.h"
#include "web/transfer/LinkLine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace KurzoShare::Web {
namespace {

using Column = LinkReader::Column;

// The names FormatNamed accepts and FormatName gives back.
struct FormatInfo {
    LinkFormat format;
    std::string_view name;
};
constexpr std::array<FormatInfo, 6> Formats = {{
    {LinkFormat::KurzoCsv, "kurzo-csv"},
    {LinkFormat::KurzoNdjson, "kurzo-ndjson"},
    {LinkFormat::Yourls, "yourls"},
    {LinkFormat::Shlink, "shlink"},
    {LinkFormat::Kutt, "kutt"},
    {LinkFormat::Auto, "auto"},
}};

// Header names are matched after Folded, so Short Code, short_code and shortCode all match
// shortcode.
struct ColumnName {
    LinkFormat format;
    std::string_view name; // lower case, without spaces, "_" or "-"
    Column column;
};
// Each format's columns by their header names; the rest are ignored.
constexpr std::array<ColumnName, 26> ColumnNames = {{
    {LinkFormat::KurzoCsv, "code", Column::Code},
    {LinkFormat::KurzoCsv, "longurl", Column::Target},
    {LinkFormat::KurzoCsv, "createdat", Column::Created},
    {LinkFormat::KurzoCsv, "visits", Column::Visits},
    {LinkFormat::KurzoCsv, "tags", Column::Tags},
    {LinkFormat::KurzoCsv, "expiresat", Column::Expires},
    {LinkFormat::KurzoCsv, "maxvisits", Column::MaxVisits},
    {LinkFormat::KurzoCsv, "passwordprotected", Column::Password},
    {LinkFormat::KurzoCsv, "redirectstatus", Column::Status},
    {LinkFormat::KurzoCsv, "forwardquery", Column::Forward},
    {LinkFormat::KurzoCsv, "domain", Column::Domain}, // the name, as the export writes it
    // YOURLS: the columns of its links table, as its admin's and plugins' exports give them.
    {LinkFormat::Yourls, "keyword", Column::Code},
    {LinkFormat::Yourls, "url", Column::Target},
    {LinkFormat::Yourls, "timestamp", Column::Created},
    {LinkFormat::Yourls, "clicks", Column::Visits},
    // Shlink: the web client's export, the columns of Shlink's own CSV import and more.
    {LinkFormat::Shlink, "shortcode", Column::Code},
    {LinkFormat::Shlink, "longurl", Column::Target},
    {LinkFormat::Shlink, "datecreated", Column::Created},
    {LinkFormat::Shlink, "createdat", Column::Created},
    {LinkFormat::Shlink, "visits", Column::Visits},
    {LinkFormat::Shlink, "visitscount", Column::Visits},
    {LinkFormat::Shlink, "tags", Column::Tags},
    // Kutt: its links' fields.
    {LinkFormat::Kutt, "address", Column::Code},
    {LinkFormat::Kutt, "target", Column::Target},
    {LinkFormat::Kutt, "createdat", Column::Created},
    {LinkFormat::Kutt, "visitcount", Column::Visits},
}};

// Drops spaces, underscores and hyphens and lowers the letters; for example, Date-Created gives
// datecreated.
std::string Folded(std::string_view Name)
{
    std::string out;
    for (const unsigned char c : Name)
        if (c != ' ' && c != '_' && c != '-')
            out += static_cast<char>(std::tolower(c));
    return out;
}

// Maps each header name to its column for Format, or to Ignored when unknown. A header without
// both a code and a target column gives an empty result, which callers treat as no match. Two
// names for the same column both map to it, so the later cell overwrites the earlier one.
std::vector<Column> ColumnsOf(LinkFormat Format, const std::vector<std::string> &Names)
{
    std::vector<Column> columns;
    for (const auto &name : Names) {
        const std::string folded = Folded(name);
        const auto found = std::find_if(ColumnNames.begin(), ColumnNames.end(), [&](const ColumnName &C) {
            return C.format == Format && C.name == folded;
        });
        columns.push_back(found == ColumnNames.end() ? Column::Ignored : found->column);
    }
    const auto has = [&](Column C) { return std::find(columns.begin(), columns.end(), C) != columns.end(); };
    if (!has(Column::Code) || !has(Column::Target))
        columns.clear();
    return columns;
}

std::optional<long long> Whole(std::string_view Text)
{
    long long value = 0;
    // from_chars takes only an optional minus and digits, and the end check refuses trailing text.
    // So "+12", " 12", "12a" and values beyond long long's range all give nullopt.
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size())
        return std::nullopt;
    return value;
}

// ISO 8601 with a zone, "YYYY-MM-DD HH:MM:SS" (taken as UTC, as YOURLS keeps it), or unix seconds.
std::optional<long long> TimeOf(std::string_view Text)
{
    // Tried first, so a text of digits alone is taken as unix seconds.
    if (auto seconds = Whole(Text))
        return seconds;
    // A 19-character text with a space at index 10, shaped YYYY-MM-DD HH:MM:SS, is rewritten as
    // YYYY-MM-DDTHH:MM:SSZ before parsing. Any other text must carry its own zone for
    // ParseIsoTime.
    if (Text.size() == 19 && Text[10] == ' ') {
        std::string iso(Text);
        iso[10] = 'T';
        return ParseIsoTime(iso + "Z");
    }
    return ParseIsoTime(Text);
}

std::optional<bool> FlagOf(std::string_view Text)
{
    // An empty cell counts as false, so a blank cell means off. Anything but true, false, 1 or 0
    // is refused.
    if (Text.empty() || Text == "false" || Text == "0")
        return false;
    if (Text == "true" || Text == "1")
        return true;
    return std::nullopt;
}

using Why = std::optional<std::string>;

// Splits on Separator, trims each tag, and drops empty and repeated ones. For example, " a |
// b|a||" gives a and b. Tags add to any already in Out. It never refuses a row.
Why TakeTags(std::string_view Text, char Separator, LinkRecord &Out)
{
    while (!Text.empty()) {
        const auto cut = Text.find(Separator);
        const std::string_view tag = Trim(Text.substr(0, cut));
        if (!tag.empty() && std::find(Out.tags.begin(), Out.tags.end(), tag) == Out.tags.end())
            Out.tags.emplace_back(tag);
        if (cut == std::string_view::npos)
            break;
        Text.remove_prefix(cut + 1);
    }
    return std::nullopt;
}

// One CSV cell into the record.
Why TakeCell(Column C, std::string_view Cell, char Separator, long long Now, LinkRecord &Out)
{
    // Code and target cells are kept exactly as written; every other cell is trimmed before it is
    // parsed.
    const std::string_view text = C == Column::Code || C == Column::Target ? Cell : Trim(Cell);
    switch (C) {
    case Column::Ignored:
        return std::nullopt;
    case Column::Code:
        Out.code = std::string(text);
        return std::nullopt;
    case Column::Target:
        Out.longLink = std::string(text);
        return std::nullopt;
    case Column::Domain:
        Out.domain = std::string(text);
        return std::nullopt;
    case Column::Created: {
        // A blank cell takes Now. An unreadable one refuses the row, quoting at most its first 64
        // bytes.
        const auto when = text.empty() ? std::optional<long long>(Now) : TimeOf(text);
        if (!when)
            return "创建时间不是可读的时间：" + std::string(text.substr(0, 64));
        Out.createdAt = *when;
        return std::nullopt;
    }
    case Column::Visits: {
        // A blank cell counts as zero visits.
        const auto count = text.empty() ? std::optional<long long>(0) : Whole(text);
        if (!count)
            return std::string("访问次数不是整数。");
        Out.visits = *count;
        return std::nullopt;
    }
    case Column::Tags:
        return TakeTags(text, Separator, Out);
    case Column::Expires:
        // A blank expiry leaves no expiry set. A blank limit below does the same for the visit
        // limit.
        if (text.empty())
            return std::nullopt;
        if (auto when = TimeOf(text)) {
            Out.rules.expiresAt = *when;
            return std::nullopt;
        }
        return std::string("到期时间不是可读的时间。");
    case Column::MaxVisits:
        if (text.empty())
            return std::nullopt;
        if (auto limit = Whole(text)) {
            Out.rules.maxVisits = *limit;
            return std::nullopt;
        }
        return std::string("访问次数上限不是整数。");
    case Column::Password: {
        const auto flag = FlagOf(text);
        if (!flag)
            return std::string("passwordProtected 须是 true 或 false。");
        // The export never carries the hash, so a protected link cannot be recreated and its row
        // is refused.
        if (*flag)
            return std::string("有密码的链接导出时不带密码，不能导入。");
        return std::nullopt;
    }
    case Column::Status: {
        // A blank cell defaults to 302. Any value outside 0 to 999 is refused.
        const auto status = text.empty() ? std::optional<long long>(302) : Whole(text);
        if (!status || *status < 0 || *status > 999)
            return std::string("跳转状态码不是整数。");
        Out.rules.redirectStatus = static_cast<int>(*status);
        return std::nullopt;
    }
    case Column::Forward: {
        const auto flag = FlagOf(text);
        if (!flag)
            return std::string("forwardQuery 须是 true 或 false。");
        Out.rules.forwardQuery = *flag;
        return std::nullopt;
    }
    }
    return std::nullopt;
}

} // namespace

std::optional<LinkFormat> FormatNamed(std::string_view Name)
{
    for (const auto &info : Formats)
        if (info.name == Name)
            return info.format;
    return std::nullopt;
}

std::string_view FormatName(LinkFormat Format)
{
    for (const auto &info : Formats)
        if (info.format == Format)
            return info.name;
    // Reached only for a value not listed in Formats.
    return "auto";
}

// open_ is set only for Auto, so the first bytes are held until Decide can see how the file
// starts.
LinkReader::LinkReader(LinkFormat Format, long long Now) : format_(Format), now_(Now), open_(Format == LinkFormat::Auto)
{
}

void LinkReader::Feed(std::string_view Bytes)
{
    // While the format is open, or once it is NDJSON, bytes are kept in text_. A CSV format that
    // is already known streams straight into csv_.
    if (open_ || format_ == LinkFormat::KurzoNdjson)
        text_.append(Bytes);
    else
        csv_.Feed(Bytes);
}

void LinkReader::End()
{
    // ended_ lets Decide settle on an empty or blank file, and lets NextJsonLine take a last line
    // that has no newline.
    ended_ = true;
    csv_.End();
}

// Auto: NDJSON when the first thing in the file is "{", else CSV whose header tells which.
bool LinkReader::Decide()
{
    // Skips a UTF-8 byte order mark, then whitespace, before looking at the first real byte.
    std::size_t at = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < text_.size() && std::isspace(static_cast<unsigned char>(text_[at])))
        ++at;
    // Everything so far is whitespace: wait for more bytes unless the input has ended.
    if (at == text_.size() && !ended_)
        return false;
    // A { means NDJSON; text_ is kept as it is and read line by line from textAt_.
    if (at < text_.size() && text_[at] == '{') {
        format_ = LinkFormat::KurzoNdjson;
        return true;
    }
    // Otherwise the held bytes, byte order mark included, go to the CSV reader; TakeHeader strips
    // the mark from the first name.
    csv_.Feed(text_); // a CSV whose header tells which
    text_.clear();
    columns_.clear();
    return true;
}

bool LinkReader::TakeHeader(const std::vector<std::string> &Names)
{
    // Copied because Names is fields_, taken as const, and its first name may need the byte order
    // mark removed.
    std::vector<std::string> names = Names;
    if (!names.empty() && names.front().starts_with("\xEF\xBB\xBF"))
        names.front().erase(0, 3);
    if (format_ != LinkFormat::Auto) {
        columns_ = ColumnsOf(format_, names);
        return !columns_.empty();
    }
    // Tried in this order; the first format whose columns include code and target wins and becomes
    // format_. For example, code,longUrl matches KurzoCsv, while shortCode,longUrl lacks code and
    // goes on to match Shlink.
    for (const LinkFormat each : {LinkFormat::KurzoCsv, LinkFormat::Shlink, LinkFormat::Yourls, LinkFormat::Kutt}) {
        columns_ = ColumnsOf(each, names);
        if (!columns_.empty()) {
            format_ = each;
            return true;
        }
    }
    return false;
}

LinkReader::Step LinkReader::Next(ReadRow &Out)
{
    // A failure is final: every later call gives Bad again with the same Problem.
    if (failed_)
        return Step::Bad;
    if (open_) {
        // Decide needs the first non-blank byte, or End, before the format is known.
        if (!Decide())
            return Step::NeedMore;
        open_ = false;
    }
    return format_ == LinkFormat::KurzoNdjson ? NextJsonLine(Out) : NextCsv(Out);
}

LinkReader::Step LinkReader::NextCsv(ReadRow &Out)
{
    // Loops past blank lines and the header so that each call returns at most one row.
    for (;;) {
        std::size_t line = 0;
        const auto step = csv_.Next(fields_, line);
        if (step == CsvReader::Step::NeedMore)
            return Step::NeedMore;
        if (step == CsvReader::Step::Done) {
            // The input ended before any header, so there is nothing to import and the file is
            // reported as bad.
            if (columns_.empty()) {
                failed_ = true;
                problem_ = "the file is empty";
                return Step::Bad;
            }
            return Step::Done;
        }
        if (step == CsvReader::Step::Bad) {
            failed_ = true;
            problem_ = csv_.Problem();
            return Step::Bad;
        }
        // A line with nothing on it parses as a single empty field.
        if (fields_.size() == 1 && fields_[0].empty())
            continue; // a blank line
        // The first non-blank record must be a header with code and target columns; otherwise the
        // whole file is refused, naming its line.
        if (columns_.empty()) {
            if (TakeHeader(fields_))
                continue;
            failed_ = true;
            problem_ = "line " + std::to_string(line) + ": no header with the columns of " +
                       (format_ == LinkFormat::Auto ? std::string("a known format")
                                                    : std::string(FormatName(format_)));
            return Step::Bad;
        }
        Out.line = line;
        Out.code.clear();
        // A refused row is named by its code too, whichever of its cells is at fault.
        for (std::size_t i = 0; i < fields_.size() && i < columns_.size(); ++i)
            if (columns_[i] == Column::Code)
                Out.code = std::string(format_ == LinkFormat::KurzoCsv ? Unguarded(fields_[i]) : std::string_view(fields_[i]));
        // A row whose cell count differs from the header's, such as 3 cells under 4 columns, is
        // refused, but reading goes on.
        if (fields_.size() != columns_.size()) {
            Out.row = "这一行有 " + std::to_string(fields_.size()) + " 列，标题行有 " +
                      std::to_string(columns_.size()) + " 列。";
            return Step::Row;
        }
        LinkRecord record;
        // Starts at now_, so a file without a created column still gives each link a creation
        // time.
        record.createdAt = now_;
        // True for every format except this service's own CSV.
        record.alias = format_ != LinkFormat::KurzoCsv;
        // Our own export guards cells against formulas (CsvReader::AppendGuarded); other formats' files never do.
        const bool guarded = format_ == LinkFormat::KurzoCsv;
        // The first cell that fails stops the row: its reason replaces the record, and later cells
        // are not read.
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (auto why = TakeCell(columns_[i], guarded ? Unguarded(fields_[i]) : std::string_view(fields_[i]),
                                    tagSeparator_, now_, record)) {
                Out.row = std::move(*why);
                return Step::Row;
            }
        Out.row = std::move(record);
        return Step::Row;
    }
}

LinkReader::Step LinkReader::NextJsonLine(ReadRow &Out)
{
    for (;;) {
        // Drops the consumed front once it is at least half the buffer, so each byte is moved only
        // a bounded number of times, not once per line.
        if (textAt_ > 0 && textAt_ >= text_.size() / 2) {
            text_.erase(0, textAt_);
            textAt_ = 0;
        }
        const auto end = text_.find('\n', textAt_);
        // No complete line yet. A partial line over MaxCsvRecordBytes stops the file; anything
        // shorter waits for more bytes.
        if (end == std::string::npos && !ended_) {
            if (text_.size() - textAt_ > MaxCsvRecordBytes) {
                failed_ = true;
                problem_ = "line " + std::to_string(line_) + ": a line longer than " +
                           std::to_string(MaxCsvRecordBytes) + " bytes";
                return Step::Bad;
            }
            return Step::NeedMore;
        }
        // Input ended with everything consumed.
        if (end == std::string::npos && textAt_ == text_.size())
            return Step::Done;
        // After End, a last line needs no newline. The view points into text_ and is used before
        // text_ next changes.
        std::string_view line(text_.data() + textAt_, (end == std::string::npos ? text_.size() : end) - textAt_);
        textAt_ = end == std::string::npos ? text_.size() : end + 1;
        // line_ counts every line from 1, blank ones too, so the numbers given match the file.
        const std::size_t number = line_++;
        // Only the first line, when line_ has just become 2, may carry a byte order mark.
        if (line_ == 2 && line.starts_with("\xEF\xBB\xBF"))
            line.remove_prefix(3);
        // A CRLF line end loses its CR.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (Trim(line).empty())
            continue;
        Out.line = number;
        Out.code.clear();
        // A complete line can still exceed the limit, for example one that arrived with its
        // newline in a single Feed. It is refused on its own, and reading goes on.
        if (line.size() > MaxCsvRecordBytes)
            Out.row = std::string("这一行太长。");
        else
            Out.row = LinkOfJsonLine(line, now_);
        // A refused line is named by its code too, when it has one to read.
        if (std::holds_alternative<std::string>(Out.row))
            if (const auto object = nlohmann::json::parse(line, nullptr, false);
                object.is_object() && object.contains("code") && object["code"].is_string())
                Out.code = object["code"].get<std::string>();
        return Step::Row;
    }
}

} // namespace KurzoShare::Web
