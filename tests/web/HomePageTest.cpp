// The page at "/" as markup: the limits said rather than enforced unseen,
// the alias field labelled with its rule, and the result announced with
// focus on the short link and the copy button the next Tab.

#include "request/ShareRequest.h"
#include "web/pages/HomePage.h"
#include "web/reply/WebPage.h"

#include <gtest/gtest.h>

using namespace KurzoShare;
using namespace KurzoShare::Web;

TEST(HomePageMarkup, LimitsAreSaidAndTheAliasIsLabelled)
{
    // Rendered with no result, so only the form is checked.
    const std::string page = HomePage({}, nullptr, {});
    // The limit must not be enforced by a maxlength of exactly MaxLongLinkBytes, which would cut a
    // longer paste without telling anyone; it must instead be stated in the text the field points
    // to through aria-describedby.
    EXPECT_EQ(page.find("maxlength=\"" + std::to_string(MaxLongLinkBytes)), std::string::npos)
        << "no silent cut of a long link";
    EXPECT_NE(page.find("aria-describedby=\"url-rule"), std::string::npos);
    EXPECT_NE(page.find("id=\"url-rule\">最长 " + std::to_string(MaxLongLinkBytes) + " 字节"), std::string::npos);
    EXPECT_NE(page.find("<label for=\"alias\">"), std::string::npos);
    EXPECT_NE(page.find("id=\"alias-rule\">3 到 32 个字符"), std::string::npos);
    EXPECT_NE(page.find("aria-describedby=\"alias-rule\" title=\"3 到 32 个字符"), std::string::npos)
        << "a bad alias is told the rule, not the browser's generic message";
}

TEST(HomePageMarkup, ResultIsAnnouncedAndCopyIsOneTabAway)
{
    // The long link holds markup on purpose, to check that it is escaped.
    const HomeResult result{"Ab3dE5g", "http://s.example/Ab3dE5g", "https://example.com/<x>", {}, {}};
    const std::string page = HomePage({}, &result, {});
    EXPECT_NE(page.find("id=\"result\" role=\"status\" aria-live=\"polite\""), std::string::npos);
    const auto shortField = page.find("<input id=\"short\" readonly autofocus");
    ASSERT_NE(shortField, std::string::npos);
    const auto copy = page.find("<button type=\"button\" id=\"copy\"");
    ASSERT_NE(copy, std::string::npos);
    // Both searches give the same position (or both npos) only when no anchor starts between the
    // short-link field and the copy button; only anchors are checked.
    EXPECT_EQ(page.find("<a ", shortField), page.find("<a ", copy)) << "nothing focusable between the two";
    EXPECT_LT(shortField, copy);
    // The raw "<x>" must not appear, so the long link was escaped before it was written into the
    // page.
    EXPECT_EQ(page.find("<x>"), std::string::npos);
    const std::string script = CopyScriptAnswer().body;
    // The copy script must put the button label back after showing the copied state.
    EXPECT_NE(script.find("button.textContent = '复制'"), std::string::npos) << "已复制 resets";
}

TEST(HomePageMarkup, HttpsIsAssumedOnlyForWhatReadsAsAHost)
{
    const std::pair<const char *, const char *> cases[] = {
        {"www.example.com", "https://www.example.com"},
        {"example.com/路径?q=1", "https://example.com/路径?q=1"},
        {"example.com:8080/x", "https://example.com:8080/x"},
        {"http://example.com/", "http://example.com/"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"localhost:8080", "localhost:8080"},
        {".example.com", ".example.com"},
        {"", ""},
    };
    for (const auto &[typed, made] : cases)
        EXPECT_EQ(AssumeHttps(typed), made) << typed;
}
