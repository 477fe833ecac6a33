// Two kurzo-share processes on one PostgreSQL database, as behind a load
// balancer: one code per long link whichever is asked, every code redirects
// on both, and neither an instance killed nor the database restarted loses
// or invents a link.

#include "FirstSchemaFile.h"
#include "LoopbackHttp.h"
#include "PgCluster.h"
#include "RunProgram.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace {

using KurzoTest::HttpGet;
using KurzoTest::HttpReply;
using KurzoTest::ShareChild;
using namespace std::chrono_literals;

const std::string AppKey = "0123456789abcdef0123456789abcdef";
const std::string AntiForgery = "4321";

class Instance {
public:
    explicit Instance(const std::string &Db)
        : child_(std::make_unique<ShareChild>(
              KURZO_SHARE, std::vector<std::string>{"--db", Db, "--app-key", AppKey, "--anti-forgery", AntiForgery},
              60s))
    {
    }
    std::string address() const { return child_->address(); }
    void kill() { child_->stop(SIGKILL); }

    // The code the share page gives for Link, or nothing; the page's status in Status.
    std::optional<std::string> shorten(const std::string &Link, long *Status = nullptr) const
    {
        char *escaped = curl_easy_escape(nullptr, Link.c_str(), static_cast<int>(Link.size()));
        const std::string query = escaped ? escaped : "";
        curl_free(escaped);
        const HttpReply page = HttpGet(child_->port(), "/index.php?c=share&a=index&title=&url=" + query +
                                                           "&appkey=" + AppKey + "&site=&pic=&g_tk=" + AntiForgery);
        if (Status)
            *Status = page.status;
        static const std::regex shortUrl(R"(name="shorturl" value="http://[^/"]+/([^"]+)\")");
        std::smatch match;
        if (page.status != 200 || !std::regex_search(page.body, match, shortUrl))
            return std::nullopt;
        return match[1].str();
    }
    HttpReply resolve(const std::string &Code) const { return HttpGet(child_->port(), "/" + Code); }

private:
    std::unique_ptr<ShareChild> child_;
};

class TwoInstances : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(cluster_.error(), "");
        ASSERT_TRUE(cluster_.createDatabase("links")) << cluster_.error();
        one_ = std::make_unique<Instance>(cluster_.uri("links"));
        two_ = std::make_unique<Instance>(cluster_.uri("links"));
        ASSERT_FALSE(one_->address().empty());
        ASSERT_FALSE(two_->address().empty());
    }

    // Every answered code leads to its link on Instance.
    void ExpectAllRedirect(const Instance &On, const std::map<std::string, std::string> &Answered)
    {
        for (const auto &[code, link] : Answered) {
            const HttpReply answer = On.resolve(code);
            EXPECT_EQ(answer.status, 302) << code;
            EXPECT_EQ(answer.location, link) << code;
        }
    }

    KurzoTest::PgCluster cluster_;
    std::unique_ptr<Instance> one_, two_;
};

TEST_F(TwoInstances, SameLinksFromBothGetOneCodeEachAndRedirectOnBoth)
{
    constexpr int links = 150;
    std::mutex lock;
    std::map<std::string, std::set<std::string>> codesOf;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    // Four clients, two on each instance, each asking for every link.
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            const Instance &on = c % 2 ? *two_ : *one_;
            for (int i = 0; i < links; ++i) {
                const std::string link = "https://two.example/" + std::to_string((i + c * 37) % links);
                if (const auto code = on.shorten(link)) {
                    std::lock_guard guard(lock);
                    codesOf[link].insert(*code);
                } else {
                    ++failures;
                }
            }
        });
    }
    for (auto &client : clients)
        client.join();
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(codesOf.size(), static_cast<std::size_t>(links));
    std::map<std::string, std::string> answered;
    for (const auto &[link, codes] : codesOf) {
        EXPECT_EQ(codes.size(), 1u) << link;
        answered.emplace(*codes.begin(), link);
    }
    ExpectAllRedirect(*one_, answered);
    ExpectAllRedirect(*two_, answered);
}

// Clients on both instances shorten new links until Enough have been
// answered; then Fault strikes and the clients go on until Recovered have
// been answered since. Codes answered, with their links, come back.
std::map<std::string, std::string> LoadThrough(const std::vector<const Instance *> &On, std::size_t Enough,
                                               const std::function<void()> &Fault, std::size_t Recovered,
                                               std::atomic<int> &Refused, std::atomic<int> &Odd,
                                               bool InstanceMayVanish = false)
{
    std::mutex lock;
    std::map<std::string, std::string> answered;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            const Instance &on = *On[c % On.size()];
            for (int i = 0; !stop; ++i) {
                const std::string link = "https://load.example/" + std::to_string(c) + "/" + std::to_string(i);
                long status = 0;
                if (const auto code = on.shorten(link, &status)) {
                    std::lock_guard guard(lock);
                    answered.emplace(*code, link);
                } else {
                    // 503 while the database is away; no answer once an instance is killed.
                    (status == 503 || (status == 0 && InstanceMayVanish) ? Refused : Odd)++;
                    std::this_thread::sleep_for(20ms);
                }
            }
        });
    }
    const auto count = [&] {
        std::lock_guard guard(lock);
        return answered.size();
    };
    for (int waited = 0; waited < 3000 && count() < Enough; ++waited)
        std::this_thread::sleep_for(10ms);
    Fault();
    const std::size_t before = count();
    for (int waited = 0; waited < 6000 && count() < before + Recovered; ++waited)
        std::this_thread::sleep_for(10ms);
    stop = true;
    for (auto &client : clients)
        client.join();
    EXPECT_GE(answered.size(), before + Recovered) << "the load did not go on after the fault";
    return answered;
}

TEST_F(TwoInstances, OneKilledMidLoadLosesNoAnsweredLink)
{
    std::atomic<int> refused{0}, odd{0};
    const auto answered = LoadThrough({one_.get(), two_.get()}, 300, [&] { one_->kill(); }, 100, refused, odd, true);
    EXPECT_EQ(odd, 0);
    ExpectAllRedirect(*two_, answered);
}

TEST_F(TwoInstances, DatabaseRestartMidLoadGivesRefusalsNeverFalseCodes)
{
    std::atomic<int> refused{0}, odd{0};
    const auto answered = LoadThrough(
        {one_.get(), two_.get()}, 200,
        [&] {
            ASSERT_TRUE(cluster_.stop()) << cluster_.error();
            // Long enough for every client to meet the missing database.
            std::this_thread::sleep_for(1s);
            ASSERT_TRUE(cluster_.start()) << cluster_.error();
        },
        200, refused, odd);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(odd, 0);
    ExpectAllRedirect(*one_, answered);
    ExpectAllRedirect(*two_, answered);
}

} // namespace

namespace {

TEST(ImportFrom, CopiesAnSqliteFileIntoTheDatabaseKeepingCodesAndAddsNothingTwice)
{
    KurzoTest::PgCluster cluster;
    ASSERT_EQ(cluster.error(), "");
    ASSERT_TRUE(cluster.createDatabase("links")) << cluster.error();
    KurzoShareTest::TempDir dir;
    const auto file = dir.path() / "links.sqlite3";
    ASSERT_EQ(KurzoTest::WriteFirstSchemaFile(file, {{"Moved01", "https://moved.example/1", 1400000000},
                                                     {"Moved02", "https://moved.example/2", 1400000001}}),
              "");
    for (const char *added : {"2 added, 0 there already", "0 added, 2 there already"}) {
        const auto result = KurzoTest::RunProgram(
            {KURZO_SHARE, "--import-from", file.string(), "--db", cluster.uri("links")});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.err.find(added), std::string::npos) << result.err;
    }
    Instance on(cluster.uri("links"));
    ASSERT_FALSE(on.address().empty());
    EXPECT_EQ(on.resolve("Moved01").location, "https://moved.example/1");
    EXPECT_EQ(on.resolve("Moved02").location, "https://moved.example/2");
    // Without a store to copy into it is a usage error, and a missing file a failure.
    EXPECT_EQ(KurzoTest::RunProgram({KURZO_SHARE, "--import-from", file.string()}).exitCode, 2);
    EXPECT_EQ(KurzoTest::RunProgram({KURZO_SHARE, "--import-from", (dir.path() / "none").string(), "--db",
                                     cluster.uri("links")})
                  .exitCode,
              1);
}

} // namespace
