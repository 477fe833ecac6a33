// Aliases a person may choose, and the API token's checks.

#include "web/links/Alias.h"
#include "web/secrets/ApiToken.h"
#include "request/ShortCode.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace KurzoShare;
using namespace KurzoShare::Web;

// Each alias goes through CheckAlias, and a missing refusal counts as acceptance. Every refusal
// must carry status 400, and every accepted alias must also pass IsLinkCode. The cases expect a
// length of 3 to 32 ("ab" and 33 letters are refused). They allow only ASCII letters, digits, '-'
// and '_'. Names such as "fun", "new", "API" and "HealthZ" are refused whatever their letter case.
TEST(Alias, FormAndPageNames)
{
    struct Case {
        std::string alias;
        bool accepted;
    };
    for (const Case &c : std::vector<Case>{
             {"abc", true},
             {"my-link_2024", true},
             {std::string(32, 'Z'), true},
             {"0Oo1lI", true},  // a person may choose look-alikes
             {"ab", false},
             {std::string(33, 'a'), false},
             {"a.b", false},
             {"a+b", false},
             {"链接链接", false},
             {"a b", false},
             {"a/b", false},
             {"../x", false},
             {"fun", false},
             {"HealthZ", false},
             {"API", false},
             {"new", false},
             {"", false},
         }) {
        const auto refusal = CheckAlias(c.alias);
        EXPECT_EQ(!refusal.has_value(), c.accepted) << c.alias;
        if (refusal) {
            EXPECT_EQ(refusal->status, 400);
        }
        if (c.accepted) {
            EXPECT_TRUE(IsLinkCode(c.alias)) << c.alias;
        }
    }
}

TEST(ApiToken, OnlyTheExactBearerToken)
{
    // The text has spaces around the token and a second line after it. Only the trimmed first line
    // may become the token, since exactly that string is accepted below.
    const auto made = ApiToken::FromText("  s3cret-token-0123456789  \nsecond line\n");
    ASSERT_TRUE(std::holds_alternative<ApiToken>(made));
    const ApiToken &token = std::get<ApiToken>(made);
    struct Case {
        std::string header;
        bool accepted;
    };
    // The scheme word may be any case and a trailing space is tolerated. The token itself must
    // match exactly and case-sensitively, so one character more or less fails. A bare token,
    // another scheme or an empty token is refused.
    for (const Case &c : std::vector<Case>{
             {"Bearer s3cret-token-0123456789", true},
             {"bearer s3cret-token-0123456789", true},
             {"Bearer s3cret-token-0123456789 ", true},
             {"Bearer s3cret-token-012345678", false},
             {"Bearer s3cret-token-01234567890", false},
             {"Bearer S3cret-token-0123456789", false},
             {"Basic s3cret-token-0123456789", false},
             {"s3cret-token-0123456789", false},
             {"Bearer ", false},
             {"", false},
         })
        EXPECT_EQ(token.Accepts(c.header), c.accepted) << c.header;

    // Inputs of different length, including empty against non-empty, must compare unequal, not
    // only inputs that differ in content.
    EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
    EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

TEST(ApiToken, FileErrorsNameTheFileButNeverTheToken)
{
    KurzoShareTest::TempDir dir;
    // Each file gets owner-only read and write permission before it is loaded.
    const auto write = [&](const std::string &Name, const std::string &Text) {
        const auto file = dir.path() / Name;
        std::ofstream(file, std::ios::binary) << Text;
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return file;
    };
    const auto good = ApiToken::Load(write("good", "0123456789abcdef\n"));
    ASSERT_TRUE(std::holds_alternative<ApiToken>(good));
    EXPECT_TRUE(std::get<ApiToken>(good).Accepts("Bearer 0123456789abcdef"));

    // The bad files hold too few characters, nothing, an inner space, or a control byte. Each must
    // load as an error string rather than a token.
    for (const auto &[name, text] : std::vector<std::pair<std::string, std::string>>{
             {"short", "tooshort\n"}, {"empty", ""}, {"spaced", "0123456789 abcdef0123\n"},
             {"control", "0123456789\x01" "abcdef0123"}}) {
        const auto loaded = ApiToken::Load(write(name, text));
        ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << name;
        const std::string &error = std::get<std::string>(loaded);
        EXPECT_NE(error.find(name), std::string::npos) << error;
        // For "empty", substr gives "", and find("") returns 0, so the check would always fail;
        // the guard skips it. For "short" the probe is "tooshort".
        if (text.size() > 4) {
            EXPECT_EQ(error.find(text.substr(0, 8)), std::string::npos) << error;
        }
    }
    // A file that does not exist must also give an error naming it.
    const auto missing = ApiToken::Load(dir.path() / "missing");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_NE(std::get<std::string>(missing).find("missing"), std::string::npos);
}
