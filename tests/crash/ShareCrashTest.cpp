#include "ChildProcess.h"
#include "GetLinks.h"
#include "LocaleText.h"
#include "ServiceSettings.h"
#include "ShortLinkCommand.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <curl/curl.h>


#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The Location header is a URI: the long link's Chinese comes back percent-encoded.
std::string PercentDecoded(const std::string &Uri)
{
    int Length = 0;
    char *Raw = curl_easy_unescape(nullptr, Uri.c_str(), int(Uri.size()), &Length);
    std::string Text(Raw, size_t(Length));
    curl_free(Raw);
    return Text;
}

using KurzoTest::ChildProcess;
using namespace std::chrono_literals;

struct Redirect {
    long status = 0;
    std::string location;
};

// One GET that does not follow the redirect.
Redirect Resolve(const std::string &Url)
{
    struct Cleanup {
        void operator()(CURL *H) const { curl_easy_cleanup(H); }
    };
    std::unique_ptr<CURL, Cleanup> Easy(curl_easy_init());
    Redirect R;
    if (!Easy)
        return R;
    curl_easy_setopt(Easy.get(), CURLOPT_URL, Url.c_str());
    curl_easy_setopt(Easy.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(Easy.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(Easy.get(), CURLOPT_TIMEOUT, 10L);
    if (curl_easy_perform(Easy.get()) != CURLE_OK)
        return R;
    curl_easy_getinfo(Easy.get(), CURLINFO_RESPONSE_CODE, &R.status);
    char *Location = nullptr;
    curl_easy_getinfo(Easy.get(), CURLINFO_REDIRECT_URL, &Location);
    if (Location)
        R.location = Location;
    return R;
}

std::unique_ptr<ChildProcess> StartShare(const std::string &Db, std::string &HostPort)
{
    auto Child = std::make_unique<ChildProcess>(std::vector<std::string>{
        KURZO_SHARE, "--listen", "127.0.0.1:0", "--db", Db});
    const auto Line = Child->waitForLine("listening on ", 10s);
    HostPort = Line.value_or("");
    return Child;
}

TEST(ShareCrashTest, EveryAnsweredShortLinkSurvivesSigkill)
{
    KurzoTest::TempDir Dir;
    const std::string Db = Dir.filePath("links.sqlite3");
    std::string HostPort;
    auto Share = StartShare(Db, HostPort);
    ASSERT_FALSE(HostPort.empty()) << "kurzo-share did not say where it listens";

    GetLinks::ServiceSettings Settings = GetLinks::ServiceSettings::BuiltIn();
    Settings.ShareServiceHost = HostPort;
    GetLinks::FetchLimits Limits;
    Limits.connectTimeout = 2s;
    Limits.stallTimeout = 2s;

    std::mutex Mutex;
    std::vector<std::pair<std::string, std::string>> Answered; // long link, short link
    std::atomic<bool> Killed{false};
    std::vector<std::jthread> Clients;
    for (int T = 0; T < 4; ++T) {
        Clients.emplace_back([&, T](std::stop_token Stop) {
            for (int I = 0; !Stop.stop_requested() && !Killed; ++I) {
                const std::string LongLink =
                    "https://crash.example/" + std::to_string(T) + "/" + std::to_string(I) + "?q=短";
                std::u16string Encoded, Candidate;
                GetLinks::UrlEncodeText(GetLinks::FromUtf8(LongLink), Encoded);
                GetLinks::ExtractShortUrl(GetLinks::FromUtf8(GetLinks::BuildShareRequestUrl(Settings, Encoded)),
                                          Candidate, Stop, Limits);
                if (GetLinks::ToUtf8(Candidate).find(Settings.ShareServiceHost) != std::string::npos) {
                    std::lock_guard Lock(Mutex);
                    Answered.emplace_back(LongLink, GetLinks::ToUtf8(Candidate));
                }
            }
        });
    }
    // Kill it while the clients are in full flow.
    for (int Waited = 0; Waited < 3000; ++Waited) {
        {
            std::lock_guard Lock(Mutex);
            if (Answered.size() >= 300)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    Share->stop(SIGKILL);
    Killed = true;
    Clients.clear();

    std::vector<std::pair<std::string, std::string>> Links;
    {
        std::lock_guard Lock(Mutex);
        Links = Answered;
    }
    ASSERT_GE(Links.size(), 300u);

    std::string NewHostPort;
    auto Restarted = StartShare(Db, NewHostPort);
    ASSERT_FALSE(NewHostPort.empty());
    // The short links name the first run's port; the code is what is kept.
    const std::string OldPrefix = "http://" + HostPort + "/";
    size_t Resolved = 0;
    for (const auto &[LongLink, ShortLink] : Links) {
        ASSERT_TRUE(ShortLink.starts_with(OldPrefix)) << ShortLink;
        const Redirect R = Resolve("http://" + NewHostPort + "/" + ShortLink.substr(OldPrefix.size()));
        EXPECT_EQ(R.status, 302) << ShortLink;
        EXPECT_EQ(PercentDecoded(R.location), LongLink) << ShortLink;
        Resolved += R.status == 302;
    }
    EXPECT_EQ(Resolved, Links.size());
}

} // namespace
