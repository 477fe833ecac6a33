/*
 * Keeps an INI file's text as a list of lines with their line endings removed, changes single key
 * lines with Set, and joins the lines back with Text. Set finds the header with SectionStart,
 * looks for the key up to the next header with KeyLine, and when the key is missing inserts it at
 * SectionEnd. The helpers in the anonymous namespace judge one trimmed line at a time. A header is
 * a line that starts with '[' and holds a ']'. A key is the text before the first '=' or ':'.
 */
#include "IniLines.h"

namespace {

QString SectionName(const QString &Line)
{
    const QString t = Line.trimmed();
    if (!t.startsWith(u'[') || !t.contains(u']'))
        return {};
    // For "[ net ]", indexOf(']') is 5, so mid(1, 4) gives " net " and trimming leaves "net". Any
    // text after ']' is ignored.
    return t.mid(1, t.indexOf(u']') - 1).trimmed();
}

bool IsSectionLine(const QString &Line)
{
    const QString t = Line.trimmed();
    return t.startsWith(u'[') && t.contains(u']');
}

// The key of a "key = value" line; empty for comments and other lines.
QString KeyOf(const QString &Line)
{
    const QString t = Line.trimmed();
    if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#') || IsSectionLine(t))
        return {};
    const qsizetype eq = t.indexOf(u'=');
    const qsizetype colon = t.indexOf(u':');
    qsizetype cut = eq;
    // The earlier of '=' and ':' ends the key, so for "a:b=c" the key is "a".
    if (cut < 0 || (colon >= 0 && colon < cut))
        cut = colon;  // libinih takes ':' as well
    return cut < 0 ? QString() : t.left(cut).trimmed();
}

} // namespace

TIniLines::TIniLines(const QString &Text)
{
    // Empty text leaves Lines empty with EndsWithNewline true, so once Set adds lines, Text ends
    // them with a newline.
    if (Text.isEmpty())
        return;
    EndsWithNewline = Text.endsWith(u'\n');
    Lines = Text.split(u'\n');
    // Splitting "a\nb\n" gives "a", "b", "". Dropping the last item keeps it from counting as a
    // blank line, and Text adds the newline back.
    if (EndsWithNewline)
        Lines.removeLast();
    // Lines ending in CRLF lose their '\r' here, so Text writes every line ending as '\n'.
    for (QString &line : Lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
}

int TIniLines::SectionStart(const QString &Section) const
{
    for (int i = 0; i < Lines.size(); ++i)
        if (IsSectionLine(Lines[i]) && SectionName(Lines[i]) == Section)
            return i;
    return -1;
}

int TIniLines::SectionEnd(int Start) const
{
    int end = Start + 1;
    // This stays at Start when the section has no key, so a new key goes right under its header.
    // Blank and comment lines after the last key stay after the inserted key.
    int lastFilled = Start;
    for (; end < Lines.size() && !IsSectionLine(Lines[end]); ++end)
        if (!KeyOf(Lines[end]).isEmpty())
            lastFilled = end;
    return lastFilled + 1;
}

int TIniLines::KeyLine(int Start, int End, const QString &Key) const
{
    for (int i = Start + 1; i < End; ++i)
        if (KeyOf(Lines[i]) == Key)
            return i;
    return -1;
}

void TIniLines::Set(const QString &Section, const QString &Key, const QString &Value)
{
    int start = SectionStart(Section);
    if (start < 0) {
        if (Value.isEmpty())
            return;
        // A blank line is added before the new header unless the text already ends with a blank
        // line.
        if (!Lines.isEmpty() && !Lines.last().trimmed().isEmpty())
            Lines << QString();
        Lines << QStringLiteral("[%1]").arg(Section);
        start = int(Lines.size()) - 1;
    }
    // Search the whole section, also past the comments at its end.
    int whole = start + 1;
    while (whole < Lines.size() && !IsSectionLine(Lines[whole]))
        ++whole;
    const int line = KeyLine(start, whole, Key);
    if (line >= 0) {
        if (Value.isEmpty()) {
            Lines.removeAt(line);
            return;
        }
        // Keep the line's own spacing around '='.
        const QString &old = Lines[line];
        const qsizetype eq = old.indexOf(u'=');
        const qsizetype colon = old.indexOf(u':');
        // This is the same cut as in KeyOf. It is never -1 here, because KeyLine only matches
        // lines that hold '=' or ':'.
        qsizetype cut = eq < 0 || (colon >= 0 && colon < eq) ? colon : eq;
        qsizetype valueAt = cut + 1;
        // The spaces after the separator are kept: "key =  old" becomes "key =  new". Anything
        // after the old value is replaced along with it.
        while (valueAt < old.size() && old[valueAt] == u' ')
            ++valueAt;
        Lines[line] = old.left(valueAt) + Value;
        return;
    }
    if (!Value.isEmpty())
        Lines.insert(SectionEnd(start), QStringLiteral("%1 = %2").arg(Key, Value));
}

QString TIniLines::Text() const
{
    QString text = Lines.join(u'\n');
    if (EndsWithNewline && !Lines.isEmpty())
        text += u'\n';
    return text;
}
