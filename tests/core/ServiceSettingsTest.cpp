/*
 * Checks how service settings are read from a [Service] section of an INI file. A valid value
 * replaces the built-in one; a bad one is reported once, with the file path and key, and the
 * compared values stay built-in. Problem messages never repeat secrets, escape bytes or long
 * values whole. Each test writes kurzo.ini into its own TempDir. CheckSetting, which checks a
 * single typed value, must agree with the file loader case by case. The KURZO_SETTINGS environment
 * variable names the default file.
 */
#include "RawServer.h"
#include "ScopedEnv.h"
#include "ServiceSettings.h"

#include <gtest/gtest.h>

#include "TempDir.h"

#include <algorithm>

namespace {

using GetLinks::LoadServiceSettings;
using GetLinks::ServiceSettings;

class ServiceSettingsTest : public ::testing::Test {
protected:
    // Always writes the name kurzo.ini and returns its path; the loop in
    // OneValueIsCheckedAsInTheFile rewrites this one file for each case.
    std::string write(const std::string &Ini) { return dir.write("kurzo.ini", Ini); }
    KurzoTest::TempDir dir;
};

// Compares only the fields listed here. ShareServiceScheme and RunTimeoutSeconds are not among
// them, so for those keys the bad-value cases check only the report.
void ExpectBuiltIn(const ServiceSettings &S)
{
    const ServiceSettings B = ServiceSettings::BuiltIn();
    EXPECT_EQ(S.ShareServiceHost, B.ShareServiceHost);
    EXPECT_EQ(S.ShareAppKey, B.ShareAppKey);
    EXPECT_EQ(S.ShareAntiForgeryValue, B.ShareAntiForgeryValue);
    EXPECT_EQ(S.ShortLinkHost, B.ShortLinkHost);
    EXPECT_EQ(S.UpdateSiteHost, B.UpdateSiteHost);
    EXPECT_EQ(S.FunPageUrl, B.FunPageUrl);
    EXPECT_EQ(S.MakerSiteText, B.MakerSiteText);
    EXPECT_EQ(S.ApiUrl, B.ApiUrl);
    EXPECT_EQ(S.ApiTokenFile, B.ApiTokenFile);
}

TEST_F(ServiceSettingsTest, BuiltInValuesAreWellFormedAndPointAtTheLocalService)
{
    const ServiceSettings B = ServiceSettings::BuiltIn();
    EXPECT_EQ(B.ShareServiceHost, "127.0.0.1:8731");
    EXPECT_EQ(B.ShareServiceScheme, "http");
    EXPECT_EQ(B.RunTimeoutSeconds, 120);
    // The built-in values must pass the same checks that a value read from a file must pass.
    EXPECT_TRUE(GetLinks::IsHostAndPort(B.ShareServiceHost));
    EXPECT_TRUE(GetLinks::IsHostAndPort(B.ShortLinkHost));
    EXPECT_TRUE(GetLinks::IsHostAndPort(B.UpdateSiteHost));
    EXPECT_TRUE(GetLinks::IsAppKey(B.ShareAppKey));
    EXPECT_TRUE(GetLinks::IsAntiForgeryValue(B.ShareAntiForgeryValue));
    EXPECT_TRUE(GetLinks::IsWebAddress(B.FunPageUrl));

    // A missing file is not a problem: the run gets the built-in values and an empty problem list.
    const auto Missing = LoadServiceSettings(dir.filePath("none.ini"));
    ExpectBuiltIn(Missing.values);
    EXPECT_TRUE(Missing.problems.empty());
}

TEST_F(ServiceSettingsTest, FileValuesReplaceTheBuiltInOnes)
{
    const std::string Path = write("[Service]\n"
                               "ShareServiceHost=share.example.com\n"
                               "ShareAppKey=0123456789abcdef0123456789abcdef\n"
                               "ShareAntiForgeryValue=0007\n"
                               "ShortLinkHost=[::1]:9000\n"
                               "UpdateSiteHost=10.0.0.1:80\n"
                               "FunPageUrl=https://fun.example/a?b=1\n"
                               "MakerSiteText=\"www.example.com, since 2014\"\n");
    const auto L = LoadServiceSettings(Path);
    // The streamed message is evaluated only when the expectation fails, so problems is not empty
    // at that point and front() is valid.
    EXPECT_TRUE(L.problems.empty()) << L.problems.front();
    EXPECT_EQ(L.file, Path);
    EXPECT_EQ(L.values.ShareServiceHost, "share.example.com");
    EXPECT_EQ(L.values.ShareAppKey, "0123456789abcdef0123456789abcdef");
    // The value stays text, so the leading zeros of "0007" are kept.
    EXPECT_EQ(L.values.ShareAntiForgeryValue, "0007");
    EXPECT_EQ(L.values.ShortLinkHost, "[::1]:9000");
    EXPECT_EQ(L.values.UpdateSiteHost, "10.0.0.1:80");
    EXPECT_EQ(L.values.FunPageUrl, "https://fun.example/a?b=1");
    // The surrounding double quotes are removed, so the comma and spaces stay inside the value.
    EXPECT_EQ(L.values.MakerSiteText, "www.example.com, since 2014");
}

TEST_F(ServiceSettingsTest, JsonApiIsOffByDefaultAndReadFromTheFile)
{
    EXPECT_EQ(ServiceSettings::BuiltIn().ApiUrl, "");
    const auto L = LoadServiceSettings(write("[Service]\nApiUrl=https://links.example.org/api/v1/\n"
                                             "ApiTokenFile=~/.config/kurzo/api-token\n"));
    EXPECT_TRUE(L.problems.empty()) << L.problems.front();
    EXPECT_EQ(L.values.ApiUrl, "https://links.example.org/api/v1/");
    EXPECT_EQ(L.values.ApiTokenFile, "~/.config/kurzo/api-token");
}

TEST_F(ServiceSettingsTest, EmptyApiSettingsMeanTheSharePage)
{
    // An empty ApiUrl is valid and means the share page is used, the same as when the key is left
    // out.
    const auto L = LoadServiceSettings(write("[Service]\nApiUrl=\nApiTokenFile=\n"));
    EXPECT_TRUE(L.problems.empty()) << L.problems.front();
    EXPECT_EQ(L.values.ApiUrl, "");
}

// A settings page checks a typed value exactly as the file's is checked.
TEST_F(ServiceSettingsTest, OneValueIsCheckedAsInTheFile)
{
    const struct {
        const char *key, *value;
    } Cases[] = {{"ShareServiceHost", "share.example:8080"}, {"ShareServiceHost", "share example"},
                 {"ShareAppKey", "0123456789abcdef0123456789abcdef"}, {"ShareAppKey", "x"},
                 {"RunTimeoutSeconds", "30"},  {"RunTimeoutSeconds", "0"},
                 {"ApiUrl", "https://links.example.org/api/v1/"}, {"ApiUrl", "https://links.example.org/api"},
                 {"ApiUrl", ""}, {"ApiTokenFile", "token"}, {"MakerSiteText", ""}};
    // The value is valid exactly when loading it from a file gives no problem. Form is empty
    // exactly when the value is valid, so on a refusal it holds the message.
    for (const auto &Case : Cases) {
        const auto L = LoadServiceSettings(write(std::string("[Service]\n") + Case.key + "=" + Case.value + "\n"));
        std::string Form;
        const bool Valid = GetLinks::CheckSetting(Case.key, Case.value, &Form);
        EXPECT_EQ(Valid, L.problems.empty()) << Case.key << "=" << Case.value;
        EXPECT_EQ(Form.empty(), Valid) << Case.key << "=" << Case.value;
    }
    std::string Form;
    // An unknown key is always refused, with a fixed message.
    EXPECT_FALSE(GetLinks::CheckSetting("NoSuchKey", "x", &Form));
    EXPECT_EQ(Form, "没有这个设置");
}

TEST_F(ServiceSettingsTest, TokenInTheFileItselfIsRefusedWithoutRepeatingIt)
{
    // A token written straight into the file is refused. The message points at ApiTokenFile and
    // contains no part of the value.
    const auto L = LoadServiceSettings(write("[Service]\nApiToken=supersecret-0123456789\n"));
    ASSERT_EQ(L.problems.size(), 1u);
    EXPECT_NE(L.problems[0].find("ApiTokenFile"), std::string::npos) << L.problems[0];
    EXPECT_EQ(L.problems[0].find("supersecret"), std::string::npos) << L.problems[0];
}

TEST_F(ServiceSettingsTest, EnvironmentNamesTheFile)
{
    const std::string Path = write("[Service]\nShareAntiForgeryValue=1234\n");
    // ScopedEnv sets the variable only for this scope. DefaultSettingsFile returns its path, and
    // LoadServiceSettings with no argument reads that file.
    KurzoTest::ScopedEnv Env("KURZO_SETTINGS", Path.c_str());
    EXPECT_EQ(GetLinks::DefaultSettingsFile(), Path);
    EXPECT_EQ(LoadServiceSettings().values.ShareAntiForgeryValue, "1234");
}

struct BadValue {
    const char *key;
    const char *value;
};

class BadSettingTest : public ServiceSettingsTest, public ::testing::WithParamInterface<BadValue> {};

TEST_P(BadSettingTest, IsReportedAndReplacedByTheBuiltInValue)
{
    const std::string Key = GetParam().key;
    // The value is quoted so that values with spaces, or an empty one, reach the checks whole.
    const std::string Path = write(std::string("[Service]\n") + GetParam().key + "=\"" + GetParam().value + "\"\n");
    const auto L = LoadServiceSettings(Path);
    ExpectBuiltIn(L.values);
    ASSERT_EQ(L.problems.size(), 1u);
    EXPECT_NE(L.problems[0].find(Path), std::string::npos);
    EXPECT_NE(L.problems[0].find(Key), std::string::npos);
    // Every message must hold the file's path, the key and " is not ", so a reader can find the
    // line to change.
    EXPECT_NE(L.problems[0].find(" is not "), std::string::npos);
}

// As these cases show, a host may not have a path, query, fragment, user part, space, a port above
// 65535 or be empty. The app key must be 32 lower-case hex characters, and the anti-forgery value
// four digits. The scheme must be http or https in lower case. The time-out must be whole seconds,
// from 1 up to a limit below 86401. ApiUrl must be http(s), end in "/" and have no query.
// ApiTokenFile must be a path, so "token" and "~token" are refused.
INSTANTIATE_TEST_SUITE_P(
    Values, BadSettingTest,
    ::testing::Values(BadValue{"ShareServiceHost", "share.example/x"},
                      BadValue{"ShareServiceHost", "share.example?x"},
                      BadValue{"ShareServiceHost", "share.example#x"},
                      BadValue{"ShareServiceHost", "user@share.example"},
                      BadValue{"ShareServiceHost", "share example"},
                      BadValue{"ShareServiceHost", "share.example:99999"},
                      BadValue{"ShareServiceHost", ""},
                      BadValue{"ShortLinkHost", "s.cn\\t"},
                      BadValue{"UpdateSiteHost", "-bad-.example"},
                      BadValue{"ShareAppKey", "0123456789ABCDEF0123456789ABCDEF"},
                      BadValue{"ShareAppKey", "0123456789abcdef0123456789abcde"},
                      BadValue{"ShareAntiForgeryValue", "12a4"},
                      BadValue{"ShareAntiForgeryValue", "12345"},
                      BadValue{"FunPageUrl", "javascript:alert(1)"},
                      BadValue{"FunPageUrl", "ftp://fun.example/"},
                      BadValue{"FunPageUrl", "http://"},
                      BadValue{"FunPageUrl", "http://fun.example/a b"},
                      BadValue{"MakerSiteText", ""},
                      BadValue{"ShareServiceScheme", "ftp"},
                      BadValue{"ShareServiceScheme", "HTTPS"},
                      BadValue{"RunTimeoutSeconds", "0"},
                      BadValue{"RunTimeoutSeconds", "2m"},
                      BadValue{"RunTimeoutSeconds", "86401"},
                      BadValue{"ApiUrl", "https://links.example.org/api/v1"},
                      BadValue{"ApiUrl", "https://links.example.org/api/v1/?x=1/"},
                      BadValue{"ApiUrl", "ftp://links.example.org/api/v1/"},
                      BadValue{"ApiUrl", "links.example.org/api/v1/"},
                      BadValue{"ApiTokenFile", "token"},
                      BadValue{"ApiTokenFile", "~token"},
                      BadValue{"ApiTokenFile", "/tmp/a\tb"}),
    [](const ::testing::TestParamInfo<BadValue> &Info) {
        // Keys repeat across cases, so the index keeps each test name unique.
        return std::string(Info.param.key) + std::to_string(Info.index);
    });

TEST_F(ServiceSettingsTest, BadKeyIsReportedWithoutRepeatingIt)
{
    const std::string Path = write("[Service]\nShareAppKey=secretsecretsecret\n");
    const auto L = LoadServiceSettings(Path);
    ASSERT_EQ(L.problems.size(), 1u);
    // Neither the refused key nor the built-in key that replaces it may appear in the message.
    EXPECT_EQ(L.problems[0].find("secretsecret"), std::string::npos);
    EXPECT_EQ(L.problems[0].find(ServiceSettings::BuiltIn().ShareAppKey), std::string::npos);
}

TEST_F(ServiceSettingsTest, SchemeAndRunTimeOutAreRead)
{
    const auto L = LoadServiceSettings(write("[Service]\nShareServiceScheme=https\nRunTimeoutSeconds=30\n"));
    EXPECT_TRUE(L.problems.empty()) << L.problems.front();
    EXPECT_EQ(L.values.ShareServiceScheme, "https");
    EXPECT_EQ(L.values.RunTimeoutSeconds, 30);
}

TEST_F(ServiceSettingsTest, LongValuesAreNeverEchoedWhole)
{
    struct Case {
        std::string line;
        const char *says;
    };
    const Case Cases[] = {
        // Short enough for the parser, too long to repeat in a message.
        {"FunPageUrl=javascript:" + std::string(160, 'a'), "(171 bytes)"},
        {"ShortLinkHost=" + std::string(170, '\x1b'), "????"},
        // Longer than any line the parser keeps: refused whole, not read cut short.
        {"FunPageUrl=http://fun.example/" + std::string(100 * 1024, 'b'), "line 2 is longer than"},
        {"FunPageUrl=http://fun.example/" + std::string(10 * 1024 * 1024, 'b'), "larger than 1 MiB"},
    };
    for (const Case &C : Cases) {
        const auto L = LoadServiceSettings(write("[Service]\n" + C.line + "\n"));
        ExpectBuiltIn(L.values);
        ASSERT_EQ(L.problems.size(), 1u) << C.says;
        EXPECT_NE(L.problems[0].find(C.says), std::string::npos) << L.problems[0];
        // No message may exceed 400 bytes, however long the bad value was.
        EXPECT_LT(L.problems[0].size(), 400u) << C.says;
        EXPECT_EQ(L.problems[0].find('\x1b'), std::string::npos);
    }
}

} // namespace
