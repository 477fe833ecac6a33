// A page's title and description as a link keeps them: decoded from the
// charset the answer or the page names, references resolved, whitespace
// folded, bounded on a character's edge.

#include "titles/PageTitle.h"

#include <gtest/gtest.h>

namespace {

using KurzoShare::Titles::CharsetOfType;
using KurzoShare::Titles::MaxTitleBytes;
using KurzoShare::Titles::PageInfoOf;

TEST(PageTitle, IsCutOutAndDecoded)
{
    struct Case {
        std::string page, charset, title, description;
    };
    // "中文标题" in GBK.
    const std::string gbk = "\xD6\xD0\xCE\xC4\xB1\xEA\xCC\xE2";
    for (const Case &c : std::vector<Case>{
             {"<html><head><TITLE>\n  Hello,\t&amp; <b>world</b>  &#x4E2D;&#25991;\n</TITLE>", "", "Hello, & <b>world</b> 中文", ""},
             {"<meta charset=\"gbk\"><title>" + gbk + "</title>", "", "中文标题", ""},
             {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GB2312\"><title>" + gbk + "</title>", "",
              "中文标题", ""},
             // The answer's charset comes before the page's own word.
             {"<meta charset=\"utf-8\"><title>" + gbk + "</title>", "GBK", "中文标题", ""},
             {"<title>T</title><meta name=\"Description\" content=\"A &quot;page&quot;\">", "", "T", "A \"page\""},
             {"<title>T</title><meta property='og:description' content='Og'>", "", "T", "Og"},
             {"<p>no title here</p>", "", "", ""},
             // Cut at the size bound inside a character: what came before stays.
             {"<title>" + gbk.substr(0, 3), "GBK", "中", ""},
         }) {
        const auto info = PageInfoOf(c.page, c.charset);
        ASSERT_TRUE(info) << c.page;
        EXPECT_EQ(info->title, c.title) << c.page;
        EXPECT_EQ(info->description, c.description) << c.page;
    }
}

TEST(PageTitle, RefusesWhatCannotBeDecodedAndBoundsItsLength)
{
    EXPECT_FALSE(PageInfoOf("<title>x</title>", "no-such-charset"));
    EXPECT_FALSE(PageInfoOf("<title>\xFF\xFE broken</title>", "UTF-8"));
    std::string longTitle;
    for (int i = 0; i < 200; ++i)
        longTitle += "长";
    const auto info = PageInfoOf("<title>" + longTitle + "</title>", "");
    ASSERT_TRUE(info);
    EXPECT_LE(info->title.size(), MaxTitleBytes);
    EXPECT_EQ(info->title.size() % 3, 0u); // whole characters only
    EXPECT_EQ(CharsetOfType("text/html; Charset=\"GBK\"; x=1"), "GBK");
    EXPECT_EQ(CharsetOfType("text/html"), "");
}

} // namespace
