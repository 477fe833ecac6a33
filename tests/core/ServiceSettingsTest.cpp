#include "RawServer.h"
#include "ServiceSettings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

using GetLinks::LoadServiceSettings;
using GetLinks::ServiceSettings;

class ServiceSettingsTest : public ::testing::Test {
protected:
    QString write(const QByteArray &Ini)
    {
        const QString Path = dir.filePath(QStringLiteral("kurzo.ini"));
        QFile F(Path);
        EXPECT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(Ini);
        return Path;
    }
    QTemporaryDir dir;
};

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
}

TEST_F(ServiceSettingsTest, BuiltInValuesAreWellFormedAndPointAtTheLocalService)
{
    const ServiceSettings B = ServiceSettings::BuiltIn();
    EXPECT_EQ(B.ShareServiceHost, QStringLiteral("127.0.0.1:8731"));
    EXPECT_TRUE(GetLinks::IsHostAndPort(B.ShareServiceHost));
    EXPECT_TRUE(GetLinks::IsHostAndPort(B.ShortLinkHost));
    EXPECT_TRUE(GetLinks::IsHostAndPort(B.UpdateSiteHost));
    EXPECT_TRUE(GetLinks::IsAppKey(B.ShareAppKey));
    EXPECT_TRUE(GetLinks::IsAntiForgeryValue(B.ShareAntiForgeryValue));
    EXPECT_TRUE(GetLinks::IsWebAddress(B.FunPageUrl));

    const auto Missing = LoadServiceSettings(dir.filePath(QStringLiteral("none.ini")));
    ExpectBuiltIn(Missing.values);
    EXPECT_TRUE(Missing.problems.isEmpty());
}

TEST_F(ServiceSettingsTest, FileValuesReplaceTheBuiltInOnes)
{
    const QString Path = write("[Service]\n"
                               "ShareServiceHost=share.example.com\n"
                               "ShareAppKey=0123456789abcdef0123456789abcdef\n"
                               "ShareAntiForgeryValue=0007\n"
                               "ShortLinkHost=[::1]:9000\n"
                               "UpdateSiteHost=10.0.0.1:80\n"
                               "FunPageUrl=https://fun.example/a?b=1\n"
                               "MakerSiteText=\"www.example.com, since 2014\"\n");
    const auto L = LoadServiceSettings(Path);
    EXPECT_TRUE(L.problems.isEmpty()) << L.problems.join(u'\n').toStdString();
    EXPECT_EQ(L.file, Path);
    EXPECT_EQ(L.values.ShareServiceHost, QStringLiteral("share.example.com"));
    EXPECT_EQ(L.values.ShareAppKey, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(L.values.ShareAntiForgeryValue, QStringLiteral("0007"));
    EXPECT_EQ(L.values.ShortLinkHost, QStringLiteral("[::1]:9000"));
    EXPECT_EQ(L.values.UpdateSiteHost, QStringLiteral("10.0.0.1:80"));
    EXPECT_EQ(L.values.FunPageUrl, QStringLiteral("https://fun.example/a?b=1"));
    EXPECT_EQ(L.values.MakerSiteText, QStringLiteral("www.example.com, since 2014"));
}

TEST_F(ServiceSettingsTest, EnvironmentNamesTheFile)
{
    const QString Path = write("[Service]\nShareAntiForgeryValue=1234\n");
    KurzoTest::ScopedEnv Env("KURZO_SETTINGS", Path.toLocal8Bit().constData());
    EXPECT_EQ(GetLinks::DefaultSettingsFile(), Path);
    EXPECT_EQ(LoadServiceSettings().values.ShareAntiForgeryValue, QStringLiteral("1234"));
}

struct BadValue {
    const char *key;
    const char *value;
};

class BadSettingTest : public ServiceSettingsTest, public ::testing::WithParamInterface<BadValue> {};

TEST_P(BadSettingTest, IsReportedAndReplacedByTheBuiltInValue)
{
    const QString Key = QString::fromLatin1(GetParam().key);
    const QString Path = write("[Service]\n" + QByteArray(GetParam().key) + "=\"" +
                               QByteArray(GetParam().value) + "\"\n");
    const auto L = LoadServiceSettings(Path);
    ExpectBuiltIn(L.values);
    ASSERT_EQ(L.problems.size(), 1);
    EXPECT_TRUE(L.problems[0].contains(Path));
    EXPECT_TRUE(L.problems[0].contains(Key));
    EXPECT_TRUE(L.problems[0].contains(QStringLiteral(" is not ")));
}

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
                      BadValue{"MakerSiteText", ""}),
    [](const ::testing::TestParamInfo<BadValue> &Info) {
        return std::string(Info.param.key) + std::to_string(Info.index);
    });

TEST_F(ServiceSettingsTest, BadKeyIsReportedWithoutRepeatingIt)
{
    const QString Path = write("[Service]\nShareAppKey=secretsecretsecret\n");
    const auto L = LoadServiceSettings(Path);
    ASSERT_EQ(L.problems.size(), 1);
    EXPECT_FALSE(L.problems[0].contains(QStringLiteral("secretsecret")));
    EXPECT_FALSE(L.problems[0].contains(ServiceSettings::BuiltIn().ShareAppKey));
}

} // namespace
