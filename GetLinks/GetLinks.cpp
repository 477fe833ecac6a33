/*
 * Text tools for the share service. They percent-encode a UTF-16 query value as UTF-8 and fetch an
 * address as text on a PageFetcher made for that one call. They also cut the short-link candidate
 * out of the share page's hidden input, and read a page's title and error reason as bounded,
 * escaped single lines. Only FetchPageText and ExtractShortUrl touch the network; the rest work on
 * strings they are given. Failures give empty results, not exceptions.
 */
#include "GetLinks.h"

#include "SafeText.h"

#include <algorithm>
#include <utility>

namespace GetLinks {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// High nibble first, upper-case digits: byte 0xE4 becomes "%E4".
void AppendPercentByte(std::u16string &Out, unsigned char Byte)
{
    Out += u'%';
    Out += static_cast<char16_t>(HexDigits[Byte >> 4]);
    Out += static_cast<char16_t>(HexDigits[Byte & 0x0F]);
}

// Only letters, digits, '-', '.' and '_' pass unchanged. Everything else, '~' included, is
// percent-encoded, except the space, which UrlEncodeText handles itself.
bool IsUnreserved(char16_t C)
{
    return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9') ||
           C == u'-' || C == u'.' || C == u'_';
}

bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

// UTF-8 bytes of one code point.
void AppendPercentUtf8(std::u16string &Out, char32_t Cp)
{
    // Picks one to four UTF-8 bytes by range. For example, U+00E9 gives 0xC0|3 = 0xC3 and
    // 0x80|0x29 = 0xA9, so "%C3%A9".
    if (Cp < 0x80) {
        AppendPercentByte(Out, static_cast<unsigned char>(Cp));
    } else if (Cp < 0x800) {
        AppendPercentByte(Out, static_cast<unsigned char>(0xC0 | (Cp >> 6)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | (Cp & 0x3F)));
    } else if (Cp < 0x10000) {
        AppendPercentByte(Out, static_cast<unsigned char>(0xE0 | (Cp >> 12)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | ((Cp >> 6) & 0x3F)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | (Cp & 0x3F)));
    } else {
        AppendPercentByte(Out, static_cast<unsigned char>(0xF0 | (Cp >> 18)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | ((Cp >> 12) & 0x3F)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | ((Cp >> 6) & 0x3F)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | (Cp & 0x3F)));
    }
}

// Removes every occurrence of What from Text.
void RemoveAll(std::u16string &Text, std::u16string_view What)
{
    // Compacts in place with a read index In and a write index Out. Out never passes In, so the
    // text needs no copy.
    std::size_t Out = 0;
    for (std::size_t In = 0; In < Text.size();) {
        if (Text.compare(In, What.size(), What) == 0) {
            In += What.size();
        } else {
            Text[Out++] = Text[In++];
        }
    }
    Text.resize(Out);
}

// Removes only the first occurrence, if there is one.
void RemoveFirst(std::u16string &Text, char16_t What)
{
    if (const std::size_t At = Text.find(What); At != std::u16string::npos)
        Text.erase(At, 1);
}

// ASCII-only case folding; every other character must match exactly.
char16_t Lower(char16_t C) { return C >= u'A' && C <= u'Z' ? C + (u'a' - u'A') : C; }

std::size_t FindNoCase(std::u16string_view Text, std::u16string_view What, std::size_t From)
{
    // From is clamped to the text's size. The result is an index into the whole Text, or npos when
    // there is no match.
    const auto It = std::search(Text.begin() + static_cast<std::ptrdiff_t>(std::min(From, Text.size())),
                                Text.end(), What.begin(), What.end(),
                                [](char16_t A, char16_t B) { return Lower(A) == Lower(B); });
    return It == Text.end() ? std::u16string_view::npos
                            : static_cast<std::size_t>(It - Text.begin());
}

} // namespace

void UrlEncodeText(std::u16string_view Text, std::u16string &Encoded)
{
    Encoded.clear();
    Encoded.reserve(Text.size() * 3);
    const std::size_t N = Text.size();
    // Worked case: "a b/é" gives "a+b%2F%C3%A9". The space becomes '+', '/' (0x2F) becomes one
    // percent group, and é becomes its two UTF-8 bytes.
    for (std::size_t I = 0; I < N; ++I) {
        const char16_t C = Text[I];
        if (IsUnreserved(C)) {
            Encoded += C;
        } else if (C == u' ') {
            Encoded += u'+';
        } else if (C < 0x80) {
            AppendPercentByte(Encoded, static_cast<unsigned char>(C));
        } else if (IsHighSurrogate(C) && I + 1 < N && IsLowSurrogate(Text[I + 1])) {
            AppendPercentUtf8(Encoded, 0x10000 + ((char32_t(C) - 0xD800) << 10) +
                                           (char32_t(Text[I + 1]) - 0xDC00));
            ++I;
        } else if (IsHighSurrogate(C) || IsLowSurrogate(C)) {
            AppendPercentUtf8(Encoded, 0xFFFD);
        } else {
            AppendPercentUtf8(Encoded, C);
        }
    }
}

void CutShortUrl(std::u16string_view Page, std::u16string &Candidate)
{
    static constexpr std::u16string_view Marker = u"<input type=\"hidden\" name=\"shorturl\"";
    static constexpr std::u16string_view Opener = u"value=\"";
    static constexpr std::u16string_view Closer = u"\"/>";

    Candidate.clear();
    // R starts at the first hidden "shorturl" input. The opener and closer are then looked for
    // from there, so text before the input cannot be cut.
    const std::size_t M = Page.find(Marker);
    if (M == std::u16string_view::npos)
        return;
    const std::u16string_view R = Page.substr(M);
    // 1-based positions, 0 when absent, as the cut below counts them.
    const auto Position = [R](std::u16string_view What) -> std::ptrdiff_t {
        const std::size_t At = R.find(What);
        return At == std::u16string_view::npos ? 0 : static_cast<std::ptrdiff_t>(At) + 1;
    };
    const std::ptrdiff_t V = Position(Opener);
    const std::ptrdiff_t E = Position(Closer);
    const std::ptrdiff_t Start = V < 1 ? 1 : V;
    std::ptrdiff_t Count = E - V;
    // A missing closer (E = 0) or a closer before the opener gives no candidate. A missing opener
    // alone makes Start 1, so the cut runs from the marker's start.
    if (Count <= 0)
        return;
    // Keeps the cut inside R when the closer is found past the end of what Start leaves.
    Count = std::min(Count, static_cast<std::ptrdiff_t>(R.size()) - (Start - 1));
    Candidate.assign(R.substr(static_cast<std::size_t>(Start - 1), static_cast<std::size_t>(Count)));
    RemoveAll(Candidate, u"value=");
    RemoveFirst(Candidate, u'"');
    RemoveFirst(Candidate, u' ');
}

void FetchPageText(const std::u16string &Url, std::u16string &Page, std::stop_token Stop,
                   const FetchLimits &Limits)
{
    // Page is cleared first, so every early return below leaves it empty.
    Page.clear();
    if (Url.empty())
        return;
    PageFetcher Fetcher(Limits);
    std::string Address(Url.size(), '\0');
    // An address is ASCII; anything else can't be fetched as it stands.
    for (std::size_t I = 0; I < Url.size(); ++I) {
        // Any unit at or above 0x80 stops the call before any fetch, and Page stays empty.
        // Otherwise each unit is copied as one byte.
        if (Url[I] >= 0x80)
            return;
        Address[I] = static_cast<char>(Url[I]);
    }
    // Only the text is kept. The fetch's failure is dropped, so a failed fetch shows up here only
    // as empty or partial text.
    Page = Fetcher.fetch(Address, Stop).text;
}

void ExtractShortUrl(const std::u16string &Url, std::u16string &Candidate, std::stop_token Stop,
                     const FetchLimits &Limits)
{
    std::u16string Page;
    FetchPageText(Url, Page, Stop, Limits);
    // An empty page has no marker, so the candidate comes back empty.
    CutShortUrl(Page, Candidate);
}

namespace {

// The few entities kurzo-share's pages and common servers write in text.
std::size_t DecodeEntity(std::u16string_view Html, std::size_t At, char16_t &Out)
{
    // A fixed, case-sensitive list; &nbsp; becomes a plain space and is then folded with other
    // white space. An unknown '&' is kept as a literal and consumes one unit, so the rest of its
    // name stays as text.
    static constexpr std::pair<std::u16string_view, char16_t> Known[] = {
        {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&#39;", u'\''},
        {u"&nbsp;", u' '}};
    for (const auto &[Name, C] : Known) {
        if (Html.substr(At, Name.size()) == Name) {
            Out = C;
            return Name.size();
        }
    }
    Out = u'&';
    return 1;
}

// Html[From, To) as one line of plain text: tags left out when Markup, runs
// of white space and control characters made one space, at most Max units of
// the source, invisible format characters shown escaped.
std::u16string PlainLine(std::u16string_view Html, std::size_t From, std::size_t To, std::size_t Max,
                         bool Markup)
{
    std::u16string Line;
    bool Space = false;
    // Stops once Line holds Max units, so a long source never builds more than that much.
    for (std::size_t I = From; I < To && Line.size() < Max;) {
        char16_t C = Html[I];
        std::size_t Step = 1;
        if (Markup && C == u'<') {
            const std::size_t Close = Html.find(u'>', I);
            // A tag with no '>' before To ends the scan. A tag after some text leaves a pending
            // space, so "a<br>b" gives "a b".
            I = Close == std::u16string_view::npos || Close >= To ? To : Close + 1;
            Space = Space || !Line.empty();
            continue;
        }
        if (Markup && C == u'&')
            Step = DecodeEntity(Html.substr(0, To), I, C);
        I += Step;
        // C0 controls, space, DEL and C1 controls only set a pending space, and only once some
        // text exists. The space is written before the next visible character, so "  a \n b "
        // gives "a b" with nothing leading or trailing.
        if (C <= 0x20 || C == 0x7F || (C >= 0x80 && C <= 0x9F)) {
            Space = !Line.empty();
            continue;
        }
        if (Space)
            Line += u' ';
        Space = false;
        Line += C;
    }
    // Don't leave half of a surrogate pair at the cut.
    if (!Line.empty() && IsHighSurrogate(Line.back()))
        Line.pop_back();
    return ShownEscaped(Line);
}

// Where the element named Tag ("<title", "<p") opens at or after From, and
// where its content starts; npos when none does.
std::pair<std::size_t, std::size_t> FindElement(std::u16string_view Page, std::u16string_view Tag,
                                                std::size_t From)
{
    // A match counts only when '>' or white space follows the tag name, so "<p" does not take
    // "<pre". It returns the tag's start and the index just past its '>'. A tag at the very end of
    // the page, or one never closed, gives npos.
    for (std::size_t Open = FindNoCase(Page, Tag, From); Open != std::u16string_view::npos;
         Open = FindNoCase(Page, Tag, Open + 1)) {
        const std::size_t After = Open + Tag.size();
        if (After >= Page.size())
            break;
        const char16_t C = Page[After];
        if (C != u'>' && C != u' ' && C != u'\t' && C != u'\n' && C != u'\r')
            continue;
        const std::size_t Start = Page.find(u'>', After);
        if (Start == std::u16string_view::npos)
            break;
        return {Open, Start + 1};
    }
    return {std::u16string_view::npos, std::u16string_view::npos};
}

} // namespace

std::u16string PageTitle(std::u16string_view Page)
{
    // Only the first <title>, as a browser takes it.
    const std::size_t Open = FindNoCase(Page, u"<title", 0);
    if (Open == std::u16string_view::npos)
        return {};
    // If the first "<title" is not a real title tag (e.g. "<titles"), the result is empty rather
    // than a later title.
    const auto [At, Start] = FindElement(Page, u"<title", Open);
    if (At != Open)
        return {};
    // With no closing tag the title runs to the end of the page. Markup is false, so any '<' and
    // entities inside it are kept as written.
    std::size_t End = FindNoCase(Page, u"</title", Start);
    if (End == std::u16string_view::npos)
        End = Page.size();
    return PlainLine(Page, Start, End, MaxTitleUnits, false);
}

std::u16string PageReason(std::u16string_view Page)
{
    // Only the first "</h1" counts, and the reason is the first real <p> after it. Markup is true
    // here, so inner tags are dropped and the known entities decoded.
    const std::size_t Heading = FindNoCase(Page, u"</h1", 0);
    if (Heading == std::u16string_view::npos)
        return {};
    const auto [Open, Start] = FindElement(Page, u"<p", Heading);
    if (Open == std::u16string_view::npos)
        return {};
    std::size_t End = FindNoCase(Page, u"</p", Start);
    if (End == std::u16string_view::npos)
        End = Page.size();
    return PlainLine(Page, Start, End, MaxReasonUnits, true);
}

} // namespace GetLinks
