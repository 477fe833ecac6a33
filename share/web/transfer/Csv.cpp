/*
 * Reads CSV records from a buffer that Feed grows and that shrinks as records are taken. Each Next
 * call rescans an unfinished record from its start. The writers put fields back quoted, optionally
 * guarded against spreadsheet formulas, and Unguarded undoes that guard.
 */
#include "web/transfer/Csv.h"

namespace KurzoShare::Web {

CsvReader::Step CsvReader::Next(std::vector<std::string> &Fields, std::size_t &Line)
{
    if (failed_)
        return Step::Bad;
    // What went before is dropped now and then, so the buffer stays a record or two.
    if (at_ > 0 && at_ >= pending_.size() / 2) {
        pending_.erase(0, at_);
        at_ = 0;
    }
    // A failure sticks: failed_ makes every later call return Bad.
    const auto fail = [&](std::string Why) {
        failed_ = true;
        problem_ = "line " + std::to_string(line_) + ": " + std::move(Why);
        return Step::Bad;
    };
    // A line end just before the end of input leaves at_ at the end, so Next gives Done here, not
    // an empty record.
    if (at_ == pending_.size())
        return ended_ ? Step::Done : Step::NeedMore;
    Fields.clear();
    std::string field;
    std::size_t lines = 0;
    bool quoted = false, afterQuote = false;
    std::size_t i = at_;
    for (; i < pending_.size(); ++i) {
        // Checked on each byte, so an unfinished record past the bound fails as soon as it is fed,
        // instead of buffering more.
        if (i - at_ > max_)
            return fail("a record longer than " + std::to_string(max_) + " bytes");
        const char c = pending_[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 == pending_.size() && !ended_)
                    return Step::NeedMore;  // a doubled quote or the closing one: not known yet
                if (i + 1 < pending_.size() && pending_[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                // Line breaks inside quotes are counted so the next record's line is right: a
                // record spanning two lines moves line_ on by 2.
                if (c == '\n')
                    ++lines;
                field += c;
            }
            continue;
        }
        if (c == ',') {
            Fields.push_back(std::move(field));
            field.clear();
            afterQuote = false;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r') {
                // A CR at the very end of what was fed waits for more. Otherwise a CRLF split
                // between two Feed calls would read as two line ends with an empty record between
                // them. A bare CR ends a record too.
                if (i + 1 == pending_.size() && !ended_)
                    return Step::NeedMore;
                if (i + 1 < pending_.size() && pending_[i + 1] == '\n')
                    ++i;
            }
            Fields.push_back(std::move(field));
            Line = line_;
            line_ += lines + 1;
            at_ = i + 1;
            return Step::Record;
        } else if (c == '"') {
            // A quote may only open a field: ab"c" fails here, and "a"b fails below at the b.
            if (!field.empty() || afterQuote)
                return fail("a quote inside a field that does not begin with one");
            quoted = true;
        } else {
            if (afterQuote)
                return fail("text after a field's closing quote");
            field += c;
        }
    }
    if (!ended_)
        return Step::NeedMore;
    if (quoted)
        return fail("a quoted field that never ends");
    Fields.push_back(std::move(field));
    Line = line_;
    line_ += lines + 1;
    at_ = i;
    return Step::Record;
}

namespace {

constexpr std::string_view FormulaStarts = "=+-@\t\r";

bool NeedsGuard(std::string_view Field)
{
    // A leading "'" counts too. A field that already began with one gets a second, so Unguarded
    // strips only the added one.
    return !Field.empty() && (FormulaStarts.find(Field.front()) != std::string_view::npos || Field.front() == '\'');
}

} // namespace

std::string_view Unguarded(std::string_view Field)
{
    // Strips the quote only when the rest would itself have been guarded: "'=1" gives "=1" and
    // "''x" gives "'x", but "'abc" stays as it is.
    if (Field.size() >= 2 && Field.front() == '\'' && NeedsGuard(Field.substr(1)))
        Field.remove_prefix(1);
    return Field;
}

void CsvReader::AppendField(std::string &Out, std::string_view Field)
{
    AppendFieldOf(Out, {}, Field);
}

void CsvReader::AppendFieldOf(std::string &Out, std::string_view Guard, std::string_view Field)
{
    if (Field.find_first_of(",\"\r\n") == std::string_view::npos) {
        Out.append(Guard);
        Out.append(Field);
        return;
    }
    // The guard goes inside the quotes, so the "'" becomes the first character of the field's
    // value: =a,b is written as "'=a,b".
    Out += '"';
    Out.append(Guard);
    for (const char c : Field) {
        if (c == '"')
            Out += '"';
        Out += c;
    }
    Out += '"';
}

void CsvReader::Append(std::string &Out, const std::vector<std::string_view> &Fields)
{
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        if (i > 0)
            Out += ',';
        AppendField(Out, Fields[i]);
    }
    Out += "\r\n";
}

void CsvReader::AppendGuarded(std::string &Out, const std::vector<std::string_view> &Fields)
{
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        if (i > 0)
            Out += ',';
        AppendFieldOf(Out, NeedsGuard(Fields[i]) ? "'" : "", Fields[i]);
    }
    Out += "\r\n";
}

} // namespace KurzoShare::Web
