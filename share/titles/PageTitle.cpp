/*
 * Extracts a page's title and description from raw bytes. PageInfoOf lower-cases the page once
 * with an ASCII-only map that keeps the length, so every offset found in the lower copy also
 * indexes the original, and tags are located before any decoding. The charset is the one passed
 * in, else the first meta tag naming one. The title's slice and the description's content
 * attribute each go through ToUtf8 and then PlainText; if either found part fails to decode, the
 * whole result is nothing.
 */
#include "titles/PageTitle.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace KurzoShare::Titles {
namespace {

// The iconv_t is held behind a new'd pointer so unique_ptr can own it; closing also frees that
// pointer.
struct IconvCloser {
    void operator()(iconv_t *Cd) const
    {
        iconv_close(*Cd);
        delete Cd;
    }
};
using IconvPtr = std::unique_ptr<iconv_t, IconvCloser>;

// ASCII only and independent of locale, so each byte maps to one byte and lengths never change.
char Lower(char C)
{
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

std::string LowerOf(std::string_view Text)
{
    std::string out(Text);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

// Text in UTF-8, or nothing when Charset is unknown or the bytes do not decode.
std::optional<std::string> ToUtf8(std::string_view Text, const std::string &Charset)
{
    // With no charset named, converting UTF-8 to UTF-8 still rejects invalid bytes.
    const std::string from = Charset.empty() ? "UTF-8" : Charset;
    iconv_t raw = iconv_open("UTF-8", from.c_str());
    if (raw == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    IconvPtr cd(new iconv_t(raw));
    // Room for four output bytes per input byte plus slack; if the output still ran short, iconv's
    // E2BIG would end in nothing like any other error.
    std::string out(Text.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(Text.data());
    std::size_t inLeft = Text.size(), outLeft = out.size();
    char *to = out.data();
    // A successful call consumes all input and leaves inLeft at 0; an invalid sequence (EILSEQ)
    // gives nothing.
    while (inLeft > 0) {
        if (iconv(*cd, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1))
            continue;
        // A page cut at its size bound may end inside a character: keep what came before.
        if (errno == EINVAL)
            break;
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

// The value of Name="..." (or '...', or bare) in a tag's attributes, lower-cased names.
std::string Attribute(std::string_view Tag, std::string_view Name)
{
    // Name must be lower-case: it is sought in a lower-cased copy, but the value is cut from Tag
    // and keeps its case. A match counts only at the start or after whitespace, so data-charset=
    // is skipped when looking for charset. Example: charset="UTF-8" gives UTF-8; an unclosed quote
    // runs to the tag's end; a bare value stops at whitespace, '>' or '/'.
    const std::string lower = LowerOf(Tag);
    for (std::size_t at = lower.find(Name); at != std::string::npos; at = lower.find(Name, at + 1)) {
        if (at > 0 && lower[at - 1] != ' ' && lower[at - 1] != '\t' && lower[at - 1] != '\n' && lower[at - 1] != '\r')
            continue;
        std::size_t p = at + Name.size();
        while (p < lower.size() && lower[p] == ' ')
            ++p;
        if (p >= lower.size() || lower[p] != '=')
            continue;
        ++p;
        while (p < lower.size() && lower[p] == ' ')
            ++p;
        if (p >= Tag.size())
            return {};
        const char quote = Tag[p];
        if (quote == '"' || quote == '\'') {
            const auto end = Tag.find(quote, p + 1);
            return std::string(Tag.substr(p + 1, end == std::string_view::npos ? std::string_view::npos : end - p - 1));
        }
        const auto end = Tag.find_first_of(" \t\r\n>/", p);
        return std::string(Tag.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
    }
    return {};
}

// Each "<meta ...>" tag's text, in order, until Each returns true.
template <class Each>
void EachMeta(std::string_view Page, const std::string &Lower, Each Call)
{
    // Passes what lies between <meta and the next '>', which begins with the whitespace before the
    // first attribute, as Attribute needs. A tag with no '>', as in a page cut short, ends the
    // scan.
    for (std::size_t at = Lower.find("<meta"); at != std::string::npos; at = Lower.find("<meta", at + 5)) {
        const auto end = Page.find('>', at);
        if (end == std::string_view::npos)
            return;
        if (Call(Page.substr(at + 5, end - at - 5)))
            return;
    }
}

// The charset the page names of itself: <meta charset=...> or http-equiv's content.
std::string MetaCharset(std::string_view Page, const std::string &Lower)
{
    std::string found;
    EachMeta(Page, Lower, [&](std::string_view Tag) {
        // The first tag yielding a charset wins, either directly or from a Content-Type given in
        // the content of an http-equiv tag.
        found = Attribute(Tag, "charset");
        if (found.empty() && LowerOf(Attribute(Tag, "http-equiv")) == "content-type")
            found = CharsetOfType(Attribute(Tag, "content"));
        return !found.empty();
    });
    return found;
}

void AppendUtf8(std::string &Out, unsigned long Code)
{
    // Zero, surrogates and values past 0x10FFFF become U+FFFD; the rest take 1 to 4 bytes, e.g.
    // 0xE9 gives 0xC3 0xA9.
    if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF))
        Code = 0xFFFD;
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

// The common character references, whitespace folded to single spaces, cut at Max bytes on a
// character's boundary; control characters dropped.
std::string PlainText(std::string_view Raw, std::size_t Max)
{
    static constexpr std::pair<std::string_view, std::string_view> Named[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < Raw.size(); ++i) {
        std::string piece(1, Raw[i]);
        if (Raw[i] == '&') {
            const auto semi = Raw.find(';', i);
            // Only references of at most 10 bytes from '&' to ';' are read, so a name has at most
            // 9 bytes and thus at most 8 decimal or 7 hex digits, which stoul cannot overflow.
            // Unknown references stay as written. Example: &#x41; gives A.
            if (semi != std::string_view::npos && semi - i <= 10) {
                const std::string_view name = Raw.substr(i + 1, semi - i - 1);
                bool known = false;
                if (name.size() > 1 && name[0] == '#') {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    const std::string digits(name.substr(hex ? 2 : 1));
                    if (!digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos) {
                        piece.clear();
                        AppendUtf8(piece, std::stoul(digits, nullptr, hex ? 16 : 10));
                        known = true;
                    }
                }
                for (const auto &[n, text] : Named)
                    if (name == n) {
                        piece = std::string(text);
                        known = true;
                    }
                if (known)
                    i = semi;
            }
        }
        const unsigned char first = static_cast<unsigned char>(piece[0]);
        // A single byte below 0x20, 0x7F or a space (a decoded &nbsp; too) counts as whitespace:
        // it only marks a space pending, written before the next visible piece, so leading and
        // trailing runs vanish and inner runs become one space.
        if (piece.size() == 1 && (first < 0x20 || first == 0x7F || first == ' ')) {
            space = !out.empty();
            continue;
        }
        if (space) {
            out += ' ';
            space = false;
        }
        out += piece;
    }
    if (out.size() > Max) {
        std::size_t cut = Max;
        // If the byte at Max continues a character, step back to that character's first byte so
        // the cut drops it whole. Example: an é in bytes 299 and 300 with Max 300 cuts at 299.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

} // namespace

std::string CharsetOfType(std::string_view ContentType)
{
    const std::string lower = LowerOf(ContentType);
    const auto at = lower.find("charset=");
    if (at == std::string::npos)
        return {};
    // Offsets found in the lower copy index the original, so the value keeps its case; one pair of
    // surrounding quotes is stripped.
    std::string_view value = ContentType.substr(at + 8);
    value = value.substr(0, std::min(value.find_first_of("; \t"), value.size()));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

std::optional<PageInfo> PageInfoOf(std::string_view Page, std::string_view Charset)
{
    // Tags are ASCII in every charset a page is written in here, so they are found before decoding.
    const std::string lower = LowerOf(Page);
    std::string charset(Charset);
    if (charset.empty())
        charset = MetaCharset(Page, lower);
    const auto decode = [&](std::string_view Raw, std::size_t Max) -> std::optional<std::string> {
        auto text = ToUtf8(Raw, charset);
        if (!text)
            return std::nullopt;
        return PlainText(*text, Max);
    };
    PageInfo info;
    // The title runs from the '>' after <title to </title, or to the page's end when the page was
    // cut first; a <title with no '>' leaves the title empty.
    if (const auto open = lower.find("<title"); open != std::string::npos) {
        const auto start = Page.find('>', open);
        const auto end = lower.find("</title", start == std::string::npos ? open : start);
        if (start != std::string_view::npos) {
            auto title = decode(Page.substr(start + 1, (end == std::string::npos ? Page.size() : end) - start - 1), MaxTitleBytes);
            if (!title)
                return std::nullopt;
            info.title = std::move(*title);
        }
    }
    std::string description;
    // The first meta with name description or property og:description and a non-empty content
    // supplies it; its references are decoded later by PlainText.
    EachMeta(Page, lower, [&](std::string_view Tag) {
        const std::string name = LowerOf(Attribute(Tag, "name")), property = LowerOf(Attribute(Tag, "property"));
        if (name == "description" || property == "og:description")
            description = Attribute(Tag, "content");
        return !description.empty();
    });
    if (!description.empty()) {
        auto text = decode(description, MaxDescriptionBytes);
        if (!text)
            return std::nullopt;
        info.description = std::move(*text);
    }
    return info;
}

} // namespace KurzoShare::Titles
