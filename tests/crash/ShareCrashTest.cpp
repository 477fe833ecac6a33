/*
 * Checks that a short link, once answered, survives a SIGKILL of the kurzo-share service. Four
 * client threads shorten distinct long links through ExtractShortUrl against the service on a
 * temporary SQLite file, until 300 short links are in or about 3000 waits of 10 ms pass. The
 * service is then killed and the clients are joined. A second service on the same file must then
 * redirect every answered code with 302 to its long link.
 */
#include "GetLinks.h"
#include "LocaleText.h"
#include "LoopbackHttp.h"
#include "ServiceSettings.h"
#include "ShareChild.h"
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
    // Length receives the decoded size, and the string is built from that size.
    char *Raw = curl_easy_unescape(nullptr, Uri.c_str(), int(Uri.size()), &Length);
    std::string Text(Raw, size_t(Length));
    curl_free(Raw);
    return Text;
}

using KurzoTest::HttpHead;
using KurzoTest::HttpReply;
using KurzoTest::ShareChild;
using namespace std::chrono_literals;

TEST(ShareCrashTest, EveryAnsweredShortLinkSurvivesSigkill)
{
    KurzoTest::TempDir Dir;
    const std::string Db = Dir.filePath("links.sqlite3");
    ShareChild Share(KURZO_SHARE, {"--db", Db});
    const std::string HostPort = Share.address();
    ASSERT_FALSE(HostPort.empty()) << "kurzo-share did not say where it listens";

    GetLinks::ServiceSettings Settings = GetLinks::ServiceSettings::BuiltIn();
    Settings.ShareServiceHost = HostPort;
    GetLinks::FetchLimits Limits;
    // Short limits bound how long a request can hang once the service is gone, which keeps the
    // joins after the kill from waiting long.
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
                // Only a candidate naming the service's own host:port counts as answered.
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
    Share.stop(SIGKILL);
    Killed = true;
    // Clearing the jthreads asks each to stop and joins it; Killed has already told every loop to
    // end.
    Clients.clear();

    std::vector<std::pair<std::string, std::string>> Links;
    {
        std::lock_guard Lock(Mutex);
        Links = Answered;
    }
    // Fewer than 300 means the wait ran out before the kill.
    ASSERT_GE(Links.size(), 300u);

    ShareChild Restarted(KURZO_SHARE, {"--db", Db});
    ASSERT_FALSE(Restarted.address().empty());
    // The short links name the first run's port; the code is what is kept.
    const std::string OldPrefix = "http://" + HostPort + "/";
    size_t Resolved = 0;
    for (const auto &[LongLink, ShortLink] : Links) {
        ASSERT_TRUE(ShortLink.starts_with(OldPrefix)) << ShortLink;
        const HttpReply R = HttpHead(Restarted.port(), "/" + ShortLink.substr(OldPrefix.size()));
        EXPECT_EQ(R.status, 302) << ShortLink;
        EXPECT_EQ(PercentDecoded(R.location), LongLink) << ShortLink;
        Resolved += R.status == 302;
    }
    EXPECT_EQ(Resolved, Links.size());
}

} // namespace
