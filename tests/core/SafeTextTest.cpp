// Text quoted from a page never carries characters that reorder or hide what
// a person reads: titles, reasons and the failure sentence show them escaped.
#include "AttemptFailure.h"
#include "GetLinks.h"
#include "LocaleText.h"
#include "SafeText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every character that must not act, and how it is shown.
constexpr char16_t Invisible[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069,
                                  0x200E, 0x200F, 0x061C, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF};

// Formats one UTF-16 unit as "<U+XXXX>" with at least four upper-case hex digits, for example
// 0x202E gives "<U+202E>". The longest result, "<U+FFFF>", is 8 characters plus the terminator,
// which fits in 16 bytes.
std::string Escaped(char16_t C)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "<U+%04X>", static_cast<unsigned>(C));
    return Text;
}

TEST(SafeTextTest, EveryBidiAndZeroWidthCharacterIsShownEscaped)
{
    for (const char16_t C : Invisible) {
        // Placing the character between two CJK characters shows that only that character is
        // replaced and its neighbours stay as they were.
        const std::u16string Text = std::u16string(u"前") + C + u"后";
        EXPECT_TRUE(GetLinks::IsInvisibleFormat(C)) << Escaped(C);
        EXPECT_EQ(GetLinks::ToUtf8(GetLinks::ShownEscaped(Text)), "前" + Escaped(C) + "后");
    }
}

TEST(SafeTextTest, OrdinaryTextIsKeptAsItIs)
{
    // Neighbours of the escaped ranges, CJK punctuation and a surrogate pair.
    const std::u16string Text = u"a\u2010\u2029\u2065\u206A\u061B\uFEFE（应用密钥）😀";
    EXPECT_EQ(GetLinks::ShownEscaped(Text), Text);
}

TEST(SafeTextTest, ControlCharactersAreShownEscapedToo)
{
    // ESC (C0), DEL and the C1 unit 0x9B are escaped, while the "[2J" after ESC is ordinary text
    // and stays as it is.
    EXPECT_EQ(GetLinks::ToUtf8(GetLinks::ShownEscaped(u"a\x1b[2Jb\x7f\x9b")), "a<U+001B>[2Jb<U+007F><U+009B>");
}

// Expected title and reason are kept as UTF-8; an empty string means the page yields none.
struct QuotedCase {
    const char *name;
    std::u16string page;
    std::string title;
    std::string reason;
};

void PrintTo(const QuotedCase &Case, std::ostream *Out) { *Out << Case.name; }

class QuotedTextTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedTextTest, TitleAndReasonAreOneSafeLine)
{
    const QuotedCase &Case = GetParam();
    EXPECT_EQ(GetLinks::ToUtf8(GetLinks::PageTitle(Case.page)), Case.title);
    EXPECT_EQ(GetLinks::ToUtf8(GetLinks::PageReason(Case.page)), Case.reason);

    // Builds the failure exactly as a 400 refusal would carry it. The sentence DescribeFailure
    // builds from it must contain no raw invisible character and no ESC, whatever the page held.
    GetLinks::AttemptFailure F;
    F.cause = GetLinks::FailureCause::HttpStatus;
    F.httpStatus = 400;
    F.pageTitle = GetLinks::PageTitle(Case.page);
    F.reason = GetLinks::PageReason(Case.page);
    const std::u16string Said = GetLinks::DescribeFailure(F);
    for (const char16_t C : Invisible)
        EXPECT_EQ(Said.find(C), std::u16string::npos) << Escaped(C);
    EXPECT_EQ(Said.find(u'\x1b'), std::u16string::npos);
}

// Entities are decoded, tags are dropped and whitespace runs collapse to one space. In a reason,
// ESC and BEL are removed rather than escaped, so only "]0;owned hi" is left. The reason is the
// first paragraph after a heading, so a paragraph before it or a page without a heading gives
// none. An unclosed paragraph of 5000 units is cut to MaxReasonUnits.
INSTANTIATE_TEST_SUITE_P(
    Pages, QuotedTextTest,
    ::testing::Values(
        QuotedCase{"ServicesErrorPage",
                   u"<title>请求有误 - Kurzo</title><h1>400 请求有误</h1>\n<p>只能缩短以 http:// 或 https:// 开头的网址。</p>",
                   "请求有误 - Kurzo", "只能缩短以 http:// 或 https:// 开头的网址。"},
        QuotedCase{"EntitiesAndMarkup",
                   u"<h1>x</h1><P class=\"r\">a &lt;b&gt; &amp; <b>bold</b>\n\n  c &#39;d&quot;</p>", "",
                   "a <b> & bold c 'd\""},
        QuotedCase{"ReversedTitle", u"<title>\u202Egpj.exe\u202C</title>", "<U+202E>gpj.exe<U+202C>", ""},
        QuotedCase{"HiddenReason", u"<h1>x</h1><p>ok\u200B\u2060\uFEFF\u2067</p>", "",
                   "ok<U+200B><U+2060><U+FEFF><U+2067>"},
        QuotedCase{"EscapeCodesInTheReason", u"<h1>x</h1><p>\x1b]0;owned\x07 hi</p>", "", "]0;owned hi"},
        QuotedCase{"ParagraphBeforeTheHeadingIsNoReason", u"<p>menu</p><h1>x</h1>", "", ""},
        QuotedCase{"NoHeading", u"<p>busy</p>", "", ""},
        QuotedCase{"UnclosedReasonIsBounded",
                   u"<h1>x</h1><p>" + std::u16string(5000, u'长'), "",
                   GetLinks::ToUtf8(std::u16string(GetLinks::MaxReasonUnits, u'长'))}),
    [](const ::testing::TestParamInfo<QuotedCase> &Info) { return std::string(Info.param.name); });

} // namespace
