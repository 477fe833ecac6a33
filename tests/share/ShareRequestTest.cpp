// The share request's checks and the pages, without HTTP or storage.

#include "GetLinks.h"
#include "LocaleText.h"
#include "request/HostVerdicts.h"
#include "request/Html.h"
#include "request/LoopbackNames.h"
#include "request/ShareRequest.h"
#include "request/ShortCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <variant>

using namespace KurzoShare;

namespace {

const ShareRules Rules{{"5e8f3c2a9b714d06a1c7e4f28b3d6a90"}, "5381", {{"127.0.0.1", 8731}, {"short.example", 80}}, {}};

struct DecodeCase {
    const char *raw;
    std::optional<std::string> decoded;
};

class DecodeQueryValueTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeQueryValueTest, Decodes)
{
    EXPECT_EQ(DecodeQueryValue(GetParam().raw), GetParam().decoded) << GetParam().raw;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeQueryValueTest,
    ::testing::Values(DecodeCase{"", ""}, DecodeCase{"a+b", "a b"}, DecodeCase{"%2B", "+"},
                      DecodeCase{"%2b%2F", "+/"}, DecodeCase{"%E4%B8%AD", "中"},
                      DecodeCase{"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
                      DecodeCase{"%zz", std::nullopt}, DecodeCase{"%4", std::nullopt},
                      DecodeCase{"abc%", std::nullopt}, DecodeCase{"%FF", std::nullopt},
                      DecodeCase{"%C0%AF", std::nullopt},     // overlong "/"
                      DecodeCase{"%ED%A0%80", std::nullopt},  // a lone surrogate
                      DecodeCase{"%E4%B8", std::nullopt}));   // cut short

struct LinkCase {
    std::string link;
    int status;  // 0: accepted
};

class CheckLongLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CheckLongLinkTest, Judges)
{
    const auto refusal = CheckLongLink(GetParam().link, Rules);
    EXPECT_EQ(refusal ? refusal->status : 0, GetParam().status) << GetParam().link;
    if (refusal) {
        EXPECT_FALSE(refusal->reason.empty());
    }
}

const std::vector<LinkCase> Links = {
    LinkCase{"http://example.com/", 0}, LinkCase{"https://example.com/a?b=c#d", 0},
    LinkCase{"HTTPS://Example.COM/x", 0}, LinkCase{"https://例子.测试/路径?词=你好", 0},
    LinkCase{"http://127.0.0.1:8732/", 0},   // another port on this machine is fine
    LinkCase{"https://127.0.0.1:8731/", 400},
    LinkCase{"", 400}, LinkCase{"javascript:alert(1)", 400},
    LinkCase{"JaVaScRiPt:alert(1)", 400}, LinkCase{"javascript%3Aalert(1)", 400},
    LinkCase{"%6Aavascript:alert(1)", 400}, LinkCase{" javascript:alert(1)", 400},
    LinkCase{"data:text/html,<script>alert(1)</script>", 400},
    LinkCase{"DATA:text/plain,x", 400}, LinkCase{"file:///etc/passwd", 400},
    LinkCase{"FILE:///etc/passwd", 400}, LinkCase{"ftp://example.com/", 400},
    LinkCase{"example.com", 400}, LinkCase{"/relative", 400}, LinkCase{"http:/x.com", 400},
    LinkCase{"http://", 400}, LinkCase{"http://exa mple.com/", 400},
    LinkCase{"http://example.com/a\nb", 400}, LinkCase{"http://example.com/a\tb", 400},
    LinkCase{"http://example.com/a\x7f", 400}, LinkCase{"http://example.com/\xC2\x85", 400},
    LinkCase{"http://example.com/\xFF", 400},
    LinkCase{"http://127.0.0.1:8731/abcdefg", 400}, LinkCase{"http://localhost:8731/", 400},
    LinkCase{"http://127.1:8731/", 400}, LinkCase{"http://[::1]:8731/", 400},
    LinkCase{"http://SHORT.example/abc", 400}, LinkCase{"http://short.example:80/", 400},
    LinkCase{"http://example.com/" + std::string(MaxLongLinkBytes, 'a'), 414},
    LinkCase{"http://example.com/" + std::string(MaxLongLinkBytes - 19, 'a'), 0},
    // Spellings a browser maps to this service's own address.
    LinkCase{"http://[::ffff:127.0.0.1]:8731/", 400}, LinkCase{"http://[::ffff:7f00:1]:8731/", 400},
    LinkCase{"http://１２７.0.0.1:8731/", 400}, LinkCase{"http://127。0。0。1:8731/", 400},
    LinkCase{"http://127．0．0．1:8731/", 400}, LinkCase{"http://0x7f.0.0.1:8731/", 400},
    LinkCase{"http://2130706433:8731/", 400}, LinkCase{"http://0177.0.0.1:8731/", 400},
    LinkCase{"http://[0:0:0:0:0:0:0:1]:8731/", 400}, LinkCase{"http://LOCALHOST.:8731/", 400},
    LinkCase{"http://ＳＨＯＲＴ.example/", 400}, LinkCase{"http://[::ffff:127.0.0.1]:8732/", 0},
    LinkCase{"http://１２７.0.0.1:8732/", 0}, LinkCase{"http://10.0.0.1:8731/", 0}};

INSTANTIATE_TEST_SUITE_P(Table, CheckLongLinkTest, ::testing::ValuesIn(Links));

// Spellings that libcurl's parser and a browser's (WHATWG URL rules) read
// differently are refused, and the self-link check sees the host a browser goes to.
const std::vector<LinkCase> Disagreeing = {
    // libcurl: user "127.0.0.1", host evil.example; a browser: this service's /loop1.
    LinkCase{"http://127.0.0.1:8731\\x@evil.example/../loop1", 400},
    LinkCase{"http://evil.example\\@127.0.0.1:8731/", 400}, LinkCase{"https:\\\\example.com/", 400},
    LinkCase{"http://example.com\\", 400}, LinkCase{"http://example.com/a\\b", 400},
    LinkCase{"http://example.com/a\\b?q=1", 400}, LinkCase{"http://example.com\\?q=1", 400},
    // Past the first "?" or "#" both read a backslash as a character of the query or fragment.
    LinkCase{"http://example.com/?q=a\\b", 0}, LinkCase{"http://example.com/#a\\b", 0},
    LinkCase{"https://example.com/path?q=a\\b\\c#x\\y\\z", 0}, LinkCase{"http://example.com?\\@127.0.0.1:8731/", 0},
    LinkCase{"http://127.0.0.1:8731?\\@evil.example/", 400}, LinkCase{"http://127.0.0.1:8731#\\@evil.example/", 400},
    LinkCase{"http://example.com/a%5Cb", 0},  // encoded, both read it alike
    // A browser drops tab, CR and LF anywhere; other C0 controls are refused too.
    LinkCase{"http://ex\tample.com/", 400}, LinkCase{"http://example.com/\r", 400},
    LinkCase{"http://127.0.0.1:87\n31/", 400}, LinkCase{"http://ex\x01" "ample.com/", 400},
    // Hosts a browser refuses but libcurl takes.
    LinkCase{"http://ev|il.example/", 400}, LinkCase{"http://ev%7Cil.example/", 400},
    LinkCase{"http://ev%25il.example/", 400}, LinkCase{"http://[::1%25eth0]:8732/", 400},
    // Read alike by both, so judged by the host they both see.
    LinkCase{"http://%31%32%37.0.0.1:8731/", 400}, LinkCase{"http://127.0.0.1:8731?@evil.example/", 400},
    LinkCase{"http://127.0.0.1:8731#@evil.example/", 400}, LinkCase{"http:///127.0.0.1:8731/", 400},
    LinkCase{"http://127.0.0.1:08731/", 400}, LinkCase{"http://127.0.0.1.:8731/", 400},
    LinkCase{"http://127.0.0.1%2f@example.com/", 0}, LinkCase{"http://u:p@example.com:8731/", 0}};

INSTANTIATE_TEST_SUITE_P(ParsersDisagree, CheckLongLinkTest, ::testing::ValuesIn(Disagreeing));

std::string Utf8(char32_t C)
{
    std::string out;
    if (C < 0x800) {
        out += static_cast<char>(0xC0 | (C >> 6));
    } else {
        out += static_cast<char>(0xE0 | (C >> 12));
        out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (C & 0x3F));
    return out;
}

std::string Percent(const std::string &Bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : Bytes) {
        out += '%';
        out += hex[static_cast<unsigned char>(c) >> 4];
        out += hex[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Bidi controls and zero-width characters, and their neighbours that are neither.
const std::vector<char32_t> Invisible = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068,
                                         0x2069, 0x200E, 0x200F, 0x061C, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF};
const std::vector<char32_t> Visible = {0x200A, 0x2010, 0x2029, 0x202F, 0x2065, 0x2061, 0x061B, 0xFEFE, 0x4E2D};

TEST(CheckLongLink, RawBidiAndZeroWidthCharactersAreRefused)
{
    for (const char32_t c : Invisible) {
        const std::string raw = Utf8(c);
        for (const std::string &link : {"https://example.com/" + raw + "gnp.exe", "https://example.com/?q=" + raw,
                                        "https://exa" + raw + "mple.com/"}) {
            const auto refusal = CheckLongLink(link, Rules);
            ASSERT_TRUE(refusal) << std::hex << static_cast<unsigned>(c);
            EXPECT_EQ(refusal->status, 400);
            EXPECT_NE(refusal->reason.find("看不见"), std::string::npos) << refusal->reason;
        }
        EXPECT_FALSE(CheckLongLink("https://example.com/" + Percent(raw) + "gnp.exe", Rules))
            << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : Visible)
        EXPECT_FALSE(CheckLongLink("https://example.com/a" + Utf8(c) + "b", Rules)) << std::hex << static_cast<unsigned>(c);
}

TEST(Pages, BidiAndZeroWidthCharactersAreShownNotActing)
{
    for (const char32_t c : Invisible) {
        const std::string raw = Utf8(c);
        const std::string page = SharePage("http://127.0.0.1:8731/Ab3dE5g", "https://example.com/" + raw + "gnp.exe");
        EXPECT_EQ(page.find(raw), std::string::npos) << std::hex << static_cast<unsigned>(c);
        EXPECT_NE(page.find("https://example.com/" + Percent(raw) + "gnp.exe"), std::string::npos);
    }
    // Other text, escaped for HTML and otherwise as it was.
    EXPECT_EQ(EscapeHtml("中文<" + Utf8(0x2029) + ">"), "中文&lt;" + Utf8(0x2029) + "&gt;");
    EXPECT_EQ(EscapeHtml("a" + Utf8(0x202E) + "<b" + Utf8(0xFEFF)), "a%E2%80%AE&lt;b%EF%BB%BF");
}

TEST(CheckLongLink, WildcardListenRefusesEveryAddressOfTheMachine)
{
    ShareRules rules = Rules;
    const auto machine = MachineAddresses(8731);
    ASSERT_FALSE(machine.empty());  // loopback at least
    rules.ownHosts.insert(rules.ownHosts.end(), machine.begin(), machine.end());
    for (const auto &own : machine) {
        const std::string host = own.host.find(':') != std::string::npos ? "[" + own.host + "]" : own.host;
        if (host.starts_with("[fe80"))
            continue;  // a link-local address needs a zone, which a link cannot carry
        const auto refusal = CheckLongLink("http://" + host + ":8731/x", rules);
        ASSERT_TRUE(refusal) << host;
        EXPECT_EQ(refusal->status, 400) << host;
        EXPECT_FALSE(CheckLongLink("http://" + host + ":8732/x", rules)) << host;
    }
}

// Every link of both tables through one HostVerdicts, as an import checks its
// rows: each judged as without it, when its host is new and when it is
// remembered (the same host on another port, or in another spelling, must not
// take another's answer), also when the memory is too small to keep them all.
// Behind the usual proxy (plain HTTP sent on to HTTPS, HTTPS to us) our
// host is ours on 80 and 443 whatever scheme the short links have; a name the
// machine maps to loopback is as local as localhost, found without DNS.
TEST(CheckLongLink, OurHostOnEitherSchemeAndLoopbackNames)
{
    ShareRules rules;
    rules.ownHosts = {{"short.example", 443}, {"127.0.0.1", 8731}};
    rules.loopbackNames = LoopbackNamesIn("127.0.0.1 localhost vm\n"
                                          "127.0.1.1\tMyHost.example myhost # the machine's name\n"
                                          "::1 ip6-localhost ip6-loopback\n"
                                          "10.0.0.1 lan.example\n"
                                          "# 127.0.0.1 commented\n");
    for (const LinkCase &c : std::vector<LinkCase>{
             {"https://short.example/abc", 400}, {"http://short.example/abc", 400},
             {"http://SHORT.example.:80/", 400}, {"http://short.example:443/", 400},
             {"http://short.example:8080/", 0},  {"https://other.example/", 0},
             {"http://myhost:8731/", 400},        {"http://MYHOST.:8731/", 400},
             {"http://myhost.example:8731/", 400}, {"http://ip6-localhost:8731/", 400},
             {"http://vm/", 400},                 {"https://localhost/", 400},
             {"http://foo.localhost:8731/", 400}, {"http://localhost.:8731/", 400},
             {"http://2130706433/", 400},         {"http://0x7f.1/", 400},
             {"http://[::ffff:127.0.0.1]/", 400}, {"http://127.0.0.2:443/", 400},
             {"http://lan.example:8731/", 0},     {"http://commented:8731/", 0},
             {"http://myhost:9999/", 0},          {"http://10.0.0.1/", 0}}) {
        const auto refusal = CheckLongLink(c.link, rules);
        EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.link;
        HostVerdicts known;
        const auto remembered = CheckLongLink(c.link, rules, &known);
        EXPECT_EQ(remembered ? remembered->status : 0, c.status) << c.link;
    }
}

TEST(LoopbackNames, OnlyNamesOfLoopbackAddressesInTheirCanonicalForm)
{
    EXPECT_EQ(LoopbackNamesIn("127.0.0.1\tlocalhost\n"
                              "  127.0.1.1   Box.Example.  box  \r\n"
                              "::1 ip6-localhost localhost\n"
                              "0:0:0:0:0:0:0:1 six\n"
                              "127.255.0.9 far # near\n"
                              "10.1.2.3 lan\n"
                              "0.0.0.0 blocked.example\n"
                              "::2 notlocal\n"
                              "127.0.0.1\n"
                              "#127.0.0.1 hidden\n"
                              "not-an-address name\n"),
              (std::vector<std::string>{"box", "box.example", "far", "ip6-localhost", "localhost", "six"}));
    EXPECT_TRUE(LoopbackNamesOf("/nonexistent/hosts").empty());
}

TEST(CheckLongLink, RememberedHostsJudgeAlike)
{
    std::vector<LinkCase> all = Links;
    all.insert(all.end(), Disagreeing.begin(), Disagreeing.end());
    for (const std::size_t room : {std::size_t{4096}, std::size_t{2}}) {
        HostVerdicts known(room);
        for (int round = 0; round < 2; ++round) {
            for (const auto &each : all) {
                const auto plain = CheckLongLink(each.link, Rules);
                const auto remembered = CheckLongLink(each.link, Rules, &known);
                EXPECT_EQ(remembered ? remembered->status : 0, each.status) << each.link << " room " << room;
                EXPECT_EQ(remembered ? remembered->reason : "", plain ? plain->reason : "") << each.link;
            }
            std::reverse(all.begin(), all.end());
        }
    }
}

TEST(ShareRequestForms, AppKeyAndAntiForgeryMatchWholeValues)
{
    EXPECT_TRUE(IsAppKey("5e8f3c2a9b714d06a1c7e4f28b3d6a90"));
    EXPECT_TRUE(IsAntiForgeryValue("5381"));
    for (const char *bad : {"5e8f3c2a9b714d06a1c7e4f28b3d6a90\n", "5E8F3C2A9B714D06A1C7E4F28B3D6A90",
                            "5e8f3c2a9b714d06a1c7e4f28b3d6a9", " 5e8f3c2a9b714d06a1c7e4f28b3d6a90", ""})
        EXPECT_FALSE(IsAppKey(bad)) << bad;
    for (const char *bad : {"5381\n", "538", "53810", "53a1", "５３８１", ""})
        EXPECT_FALSE(IsAntiForgeryValue(bad)) << bad;
}

std::string Query(const std::string &Url, const std::string &Key = "5e8f3c2a9b714d06a1c7e4f28b3d6a90",
                  const std::string &Token = "5381")
{
    return "c=share&a=index&title=&url=" + Url + "&appkey=" + Key + "&site=&pic=&g_tk=" + Token;
}

int StatusOf(const ShareParse &Parse)
{
    return std::holds_alternative<Refusal>(Parse) ? std::get<Refusal>(Parse).status : 0;
}

TEST(ParseShareRequest, DecodesTheLink)
{
    const auto parse = ParseShareRequest(Query("https%3A%2F%2Fexample.com%2F%E4%B8%AD%3Fa%3D1%2B2"), Rules);
    ASSERT_TRUE(std::holds_alternative<ShareRequest>(parse));
    EXPECT_EQ(std::get<ShareRequest>(parse).longLink, "https://example.com/中?a=1+2");
}

TEST(ParseShareRequest, StoresSpacesAsPercent20)
{
    const auto parse = ParseShareRequest(Query("https%3A%2F%2Fexample.com%2Fa+b%3Fx%3D1%202"), Rules);
    ASSERT_TRUE(std::holds_alternative<ShareRequest>(parse));
    EXPECT_EQ(std::get<ShareRequest>(parse).longLink, "https://example.com/a%20b?x=1%202");
    // A space in the host still makes no address, and control characters stay refused.
    EXPECT_EQ(StatusOf(ParseShareRequest(Query("https%3A%2F%2Fexa+mple.com%2F"), Rules)), 400);
    EXPECT_EQ(StatusOf(ParseShareRequest(Query("https%3A%2F%2Fexample.com%2Fa+%09b"), Rules)), 400);
}

TEST(ParseShareRequest, RefusesKeysAndFormsWithTheirStatus)
{
    const std::string link = "http%3A%2F%2Fexample.com%2F";
    EXPECT_EQ(StatusOf(ParseShareRequest(Query(link, "0000"), Rules)), 403);
    EXPECT_EQ(StatusOf(ParseShareRequest(Query(link, "5E8F3C2A9B714D06A1C7E4F28B3D6A90"), Rules)), 403);
    EXPECT_EQ(StatusOf(ParseShareRequest(Query(link, "5e8f3c2a9b714d06a1c7e4f28b3d6a90", "5382"), Rules)), 403);
    EXPECT_EQ(StatusOf(ParseShareRequest("c=share&a=index&url=" + link + "&g_tk=5381", Rules)), 403);
    EXPECT_EQ(StatusOf(ParseShareRequest("c=share&a=index&url=" + link +
                                             "&appkey=5e8f3c2a9b714d06a1c7e4f28b3d6a90", Rules)), 403);
    EXPECT_EQ(StatusOf(ParseShareRequest(Query(""), Rules)), 400);
    EXPECT_EQ(StatusOf(ParseShareRequest(Query(link) + "&url=" + link, Rules)), 400);
    EXPECT_EQ(StatusOf(ParseShareRequest("c=other&a=index&url=" + link, Rules)), 400);
    EXPECT_EQ(StatusOf(ParseShareRequest(Query("%zz"), Rules)), 400);
    EXPECT_EQ(StatusOf(ParseShareRequest("", Rules)), 400);
}

struct HostCase {
    const char *text;
    bool zeroAllowed;
    std::optional<std::string> parsed;  // as ToString gives it back
};

class ParseHostPortTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(ParseHostPortTest, Parses)
{
    const auto parsed = ParseHostPort(GetParam().text, GetParam().zeroAllowed);
    EXPECT_EQ(parsed ? std::optional<std::string>(parsed->ToString()) : std::nullopt, GetParam().parsed)
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseHostPortTest,
    ::testing::Values(HostCase{"127.0.0.1:8731", false, "127.0.0.1:8731"},
                      HostCase{"127.0.0.1:0", true, "127.0.0.1:0"},
                      HostCase{"127.0.0.1:0", false, std::nullopt},
                      HostCase{"[::1]:8080", false, "[::1]:8080"},
                      HostCase{"Short.Example:80", false, "short.example:80"},
                      HostCase{"127.0.0.1", false, std::nullopt},
                      HostCase{"127.0.0.1:", false, std::nullopt},
                      HostCase{"127.0.0.1:65536", false, std::nullopt},
                      HostCase{"127.0.0.1:http", false, std::nullopt},
                      HostCase{"user@host:80", false, std::nullopt},
                      HostCase{"host:80/path", false, std::nullopt},
                      HostCase{"", false, std::nullopt}));

TEST(ShortCode, SevenLettersWithoutLookAlikes)
{
    std::set<char> seen;
    std::set<std::string> codes;
    for (int i = 0; i < 2000; ++i) {
        const auto code = NewShortCode();
        ASSERT_TRUE(code.has_value());
        ASSERT_TRUE(IsShortCode(*code)) << *code;
        seen.insert(code->begin(), code->end());
        codes.insert(*code);
    }
    EXPECT_EQ(seen.size(), 56u);
    for (const char lookAlike : std::string_view("0Oo1lI"))
        EXPECT_EQ(seen.count(lookAlike), 0u) << lookAlike;
    EXPECT_EQ(codes.size(), 2000u);
    // Codes made before look-alikes were left out keep their form.
    EXPECT_TRUE(IsShortCode("0Oo1lIz"));
    EXPECT_FALSE(IsShortCode("abc123"));
    EXPECT_FALSE(IsShortCode("abc-123"));
    EXPECT_FALSE(IsShortCode("abcd1234"));
}

TEST(Pages, SharePageHoldsTheFieldTheClientCuts)
{
    const std::string page = SharePage("http://127.0.0.1:8731/Ab3dE5g", "https://example.com/\"<x>&'");
    EXPECT_NE(page.find("<input type=\"hidden\" name=\"shorturl\" value=\"http://127.0.0.1:8731/Ab3dE5g\"/>"),
              std::string::npos);
    std::u16string candidate;
    GetLinks::CutShortUrl(GetLinks::FromUtf8(page), candidate);
    EXPECT_EQ(GetLinks::ToUtf8(candidate), "http://127.0.0.1:8731/Ab3dE5g");
    EXPECT_EQ(page.find("<x>"), std::string::npos);
    EXPECT_NE(page.find("https://example.com/&quot;&lt;x&gt;&amp;&#39;"), std::string::npos);
}

TEST(Pages, LongLinkThatMimicsTheFieldCannotPlantOne)
{
    const std::string page =
        SharePage("http://127.0.0.1:8731/Ab3dE5g",
                  "https://e.com/<input type=\"hidden\" name=\"shorturl\" value=\"http://evil/\"/>");
    EXPECT_EQ(page.find("name=\"shorturl\""), page.rfind("name=\"shorturl\""));
}

TEST(Pages, ErrorAndOtherPagesHoldNoField)
{
    for (const std::string &page : {ErrorPage(400, "网址<b>"), FunPage(), UpdatePage("Kurzo1", "Kurzo", "2")}) {
        EXPECT_EQ(page.find("shorturl"), std::string::npos);
        EXPECT_EQ(page.find("<b>"), std::string::npos);
    }
    EXPECT_NE(UpdatePage("Kurzo1.01.20140822", "Kurzo", "1.01.20140822").find("已是最新版本"), std::string::npos);
    EXPECT_NE(UpdatePage("Kurzo1.00.20130101", "Kurzo", "1.01.20140822").find("有新版本"), std::string::npos);
    EXPECT_NE(UpdatePage("Other1.01.20140822", "Kurzo", "1.01.20140822").find("未知的产品"), std::string::npos);
}

} // namespace
