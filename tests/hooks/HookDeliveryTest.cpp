// kurzo-share delivering webhooks to receivers on loopback: signed
// deliveries of each kind, verified here with libsodium; retries whose
// spacing grows; the pause and the resume; redelivery and the delivery log; a
// hanging receiver that holds up only its own; half answers and redirects
// as failures; private addresses only when allowed; and no event lost when
// the service is killed during a burst of new links.

#include "LoopbackHttp.h"
#include "Receiver.h"
#include "RunProgram.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using KurzoHookTest::Answers;
using KurzoHookTest::Delivery;
using KurzoHookTest::Receiver;
using nlohmann::json;

// Written to a 0600 file for --api-token-file and sent by Api as a bearer token on each call.
constexpr std::string_view Token = "hooks-test-token-0123456789";
constexpr auto Bound = 30s; // how long a test waits for what must come; never a speed target

// What the receiver's library would do: HMAC-SHA256 of "id.timestamp.body" under the secret's bytes.
bool SignatureHolds(const std::string &Secret, const Delivery &Got)
{
    // Drops the 6-character whsec_ prefix; the rest is the key in standard base64, and a key that
    // does not decode counts as a mismatch. The buffer's size is the text's length, never less
    // than the decoded bytes.
    const std::string encoded = Secret.substr(6);
    std::vector<unsigned char> key(encoded.size());
    size_t keySize = 0;
    if (sodium_base642bin(key.data(), key.size(), encoded.data(), encoded.size(), nullptr, &keySize, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    const std::string signed_ = Got.header("webhook-id") + "." + Got.header("webhook-timestamp") + "." + Got.body;
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), keySize);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(signed_.data()), signed_.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    // Sized by libsodium's macro, which counts the terminating nul.
    char text[sodium_base64_ENCODED_LEN(crypto_auth_hmacsha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, mac, sizeof mac, sodium_base64_VARIANT_ORIGINAL);
    // The header must be exactly v1, followed by the base64 MAC; anything more in it fails the
    // comparison.
    return Got.header("webhook-signature") == "v1," + std::string(text);
}

// Each test runs its own kurzo-share child on a database in its own temporary directory; TearDown
// stops it with SIGTERM if it started.
class HookService : public ::testing::Test {
protected:
    // sodium_init returns 0 or 1 once ready and -1 on failure.
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }

    void Start(std::vector<std::string> Extra = {}, bool AllowPrivate = true)
    {
        const std::string tokenFile = dir_.write("token", std::string(Token) + "\n");
        ::chmod(tokenFile.c_str(), 0600);
        // A short retry base, poll interval and timeout keep retries quick. Extra flags follow
        // these, and AllowPrivate adds --webhook-allow-private, without which the loopback
        // receiver gets no connection.
        std::vector<std::string> flags{"--db", db(), "--api-token-file", tokenFile, "--webhook-retry-base-ms", "100",
                                       "--webhook-poll-ms", "20", "--webhook-timeout", "2", "--log", "off"};
        if (AllowPrivate)
            flags.push_back("--webhook-allow-private");
        flags.insert(flags.end(), Extra.begin(), Extra.end());
        child_ = std::make_unique<KurzoTest::ShareChild>(KURZO_SHARE, flags, 30s);
        ASSERT_TRUE(child_->listening()) << child_->errorText();
        port_ = child_->port();
    }
    void TearDown() override
    {
        if (child_ && child_->started())
            child_->stop(SIGTERM, 20s);
    }
    std::string db() const { return dir_.filePath("links.sqlite3"); }

    // Every call carries the bearer token and a JSON content type; Body is left out for calls
    // without one.
    KurzoTest::HttpReply Api(const std::string &Method, const std::string &Path, std::optional<std::string> Body = {})
    {
        KurzoTest::HttpCall call;
        call.method = Method;
        call.headers = {"Authorization: Bearer " + std::string(Token), "Content-Type: application/json"};
        call.body = std::move(Body);
        return KurzoTest::HttpExchange(port_, Path, call);
    }
    // A new endpoint: its id and secret.
    std::pair<long long, std::string> Register(const std::string &Url, const json &Events)
    {
        // Parsing without exceptions gives a discarded value on bad text, which is_object rejects,
        // so a failed registration returns id 0 and an empty secret after the status check has
        // recorded the failure.
        const auto reply = Api("POST", "/api/v1/webhooks", json{{"url", Url}, {"events", Events}}.dump());
        EXPECT_EQ(reply.status, 201) << reply.body;
        const json body = json::parse(reply.body, nullptr, false);
        if (!body.is_object() || !body.contains("secret"))
            return {0, ""};
        return {body["id"].get<long long>(), body["secret"].get<std::string>()};
    }
    std::string NewLink(const std::string &Target)
    {
        const auto reply = Api("POST", "/api/v1/links", json{{"url", Target}}.dump());
        EXPECT_EQ(reply.status, 201) << reply.body;
        const json body = json::parse(reply.body, nullptr, false);
        return body.is_object() && body.contains("code") ? body["code"].get<std::string>() : std::string();
    }
    json Log(long long Endpoint)
    {
        const auto reply = Api("GET", "/api/v1/webhooks/" + std::to_string(Endpoint) + "/deliveries");
        EXPECT_EQ(reply.status, 200) << reply.body;
        const json body = json::parse(reply.body, nullptr, false);
        return body.is_object() ? body["items"] : json::array();
    }
    // Waits, within Bound, until Holds(the endpoint's delivery log).
    template <class F>
    bool LogUntil(long long Endpoint, F Holds)
    {
        const auto end = std::chrono::steady_clock::now() + Bound;
        while (std::chrono::steady_clock::now() < end) {
            if (Holds(Log(Endpoint)))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    KurzoTest::TempDir dir_;
    std::unique_ptr<KurzoTest::ShareChild> child_;
    int port_ = 0;
};

std::string TypeOf(const Delivery &Got) { return json::parse(Got.body, nullptr, false).value("type", ""); }

TEST_F(HookService, DeliversEachKindSignedAndLogsIt)
{
    Receiver receiver(Answers::Ok);
    Start();
    const auto [id, secret] = Register(receiver.url(), {"link.created", "link.updated", "link.deleted", "link.visited"});
    ASSERT_TRUE(secret.starts_with("whsec_"));
    // Each step waits for one more delivery before the next change, so the four arrive in the
    // order of the changes: created, updated by the PATCH, visited by the GET of the short code,
    // and deleted.
    const std::string code = NewLink("https://example.com/hooked");
    ASSERT_TRUE(receiver.waitFor(1, Bound));
    ASSERT_EQ(Api("PATCH", "/api/v1/links/" + code, R"({"tags":["a"]})").status, 200);
    ASSERT_TRUE(receiver.waitFor(2, Bound));
    KurzoTest::HttpGet(port_, "/" + code, {"User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Firefox/120.0"});
    ASSERT_TRUE(receiver.waitFor(3, Bound));
    ASSERT_EQ(Api("DELETE", "/api/v1/links/" + code).status, 200);
    ASSERT_TRUE(receiver.waitFor(4, Bound));

    const auto seen = receiver.seen();
    ASSERT_EQ(seen.size(), 4u);
    const std::vector<std::string> types{"link.created", "link.updated", "link.visited", "link.deleted"};
    std::set<std::string> ids;
    // Each delivery must be a POST to /hook with a JSON body naming the code, signed with the
    // endpoint's secret, and carrying its own webhook-id.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(TypeOf(seen[i]), types[i]);
        EXPECT_TRUE(SignatureHolds(secret, seen[i])) << seen[i].head;
        EXPECT_TRUE(seen[i].head.starts_with("POST /hook HTTP/1.1\r\n"));
        EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
        ids.insert(seen[i].header("webhook-id"));
        EXPECT_NE(seen[i].body.find(code), std::string::npos);
    }
    EXPECT_EQ(ids.size(), 4u) << "each event has its own id";
    // A signature made with another secret does not hold.
    EXPECT_FALSE(SignatureHolds("whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw", seen[0]));
    // The visited event carries the visit count after the single GET.
    EXPECT_NE(seen[2].body.find("\"visits\":1"), std::string::npos);

    // The log is polled until all four show delivered, status 200 and the answer ok.
    ASSERT_TRUE(LogUntil(id, [](const json &Items) {
        return Items.size() == 4 && std::all_of(Items.begin(), Items.end(), [](const json &D) {
                   return D["state"] == "delivered" && D["lastStatus"] == 200 && D["answer"] == "ok";
               });
    }));
    // The secret is shown once: never in a list or a read.
    EXPECT_EQ(Api("GET", "/api/v1/webhooks").body.find(secret), std::string::npos);
    EXPECT_EQ(Api("GET", "/api/v1/webhooks/" + std::to_string(id)).body.find(secret), std::string::npos);
}

TEST_F(HookService, RetriesWithGrowingWaitsUntilDelivered)
{
    Receiver receiver(Answers::Ok);
    // The first five tries fail, so the sixth, within Bound, is the one that succeeds; all six
    // share one webhook-id and each is signed.
    receiver.failFirst(5);
    // A base long enough that two tries on the wait is longer by a margin no stall of a loaded machine makes up.
    Start({"--webhook-retry-base-ms", "250"});
    const auto [id, secret] = Register(receiver.url(), {"link.created"});
    NewLink("https://example.com/retried");
    ASSERT_TRUE(receiver.waitFor(6, Bound));
    const auto seen = receiver.seen();
    for (const auto &got : seen) {
        EXPECT_EQ(got.header("webhook-id"), seen[0].header("webhook-id")) << "one event, tried again";
        EXPECT_TRUE(SignatureHolds(secret, got));
    }
    // There are five gaps between six arrivals. With base 250 ms, a wait after n tries lies
    // between 125·2^n and 250·2^n ms. Two tries on, the least wait is 500·2^n, twice the most of
    // the earlier wait: for n = 0, at least 500 ms against at most 250 ms.
    std::vector<std::chrono::steady_clock::duration> gaps;
    for (std::size_t i = 1; i < 6; ++i)
        gaps.push_back(seen[i].at - seen[i - 1].at);
    // Each wait is at least half of base·2^tries and at most all of it: two tries on, it is longer.
    for (std::size_t i = 0; i + 2 < gaps.size(); ++i)
        EXPECT_GT(gaps[i + 2], gaps[i]) << "try " << i;
    ASSERT_TRUE(LogUntil(id, [](const json &Items) {
        return Items.size() == 1 && Items[0]["state"] == "delivered" && Items[0]["attempts"] == 6;
    }));
}

TEST_F(HookService, AnEndpointFailingTooLongIsPausedUntilResumed)
{
    Receiver receiver(Answers::Fail);
    Start({"--webhook-pause-after", "1", "--webhook-retry-max", "1"});
    const auto [id, secret] = Register(receiver.url(), {"link.created"});
    NewLink("https://example.com/paused");
    const std::string path = "/api/v1/webhooks/" + std::to_string(id);
    // With a receiver that fails every try, the endpoint is expected to become paused; its read is
    // polled every 20 ms until it says so.
    bool paused = false;
    for (const auto end = std::chrono::steady_clock::now() + Bound; !paused && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
        paused = json::parse(Api("GET", path).body, nullptr, false).value("paused", false);
    ASSERT_TRUE(paused);
    const auto listed = json::parse(Api("GET", "/api/v1/webhooks").body, nullptr, false);
    ASSERT_EQ(listed["items"].size(), 1u);
    EXPECT_EQ(listed["items"][0]["paused"], true);
    EXPECT_TRUE(listed["items"][0]["failingSince"].is_number());
    // Resumed, and answered well, the waiting delivery goes through.
    receiver.answer(Answers::Ok);
    // The receiver answers Ok before the resume, so the waiting delivery's next try succeeds.
    const auto resumed = Api("POST", path + "/resume");
    ASSERT_EQ(resumed.status, 200) << resumed.body;
    EXPECT_EQ(json::parse(resumed.body, nullptr, false).value("paused", true), false);
    ASSERT_TRUE(LogUntil(id, [](const json &Items) { return Items.size() == 1 && Items[0]["state"] == "delivered"; }));
}

TEST_F(HookService, RedeliversOnAsk)
{
    Receiver receiver(Answers::Ok);
    Start();
    const auto [id, secret] = Register(receiver.url(), {"link.created"});
    NewLink("https://example.com/again");
    ASSERT_TRUE(LogUntil(id, [](const json &Items) { return Items.size() == 1 && Items[0]["state"] == "delivered"; }));
    const long long delivery = Log(id)[0]["id"].get<long long>();
    const std::string base = "/api/v1/webhooks/" + std::to_string(id) + "/deliveries/";
    // An unknown delivery id gives 404 and a GET of the redeliver path gives 405; only the POST is
    // accepted, with 202.
    EXPECT_EQ(Api("POST", base + "999999/redeliver").status, 404);
    EXPECT_EQ(Api("GET", base + std::to_string(delivery) + "/redeliver").status, 405);
    ASSERT_EQ(Api("POST", base + std::to_string(delivery) + "/redeliver").status, 202);
    ASSERT_TRUE(receiver.waitFor(2, Bound));
    const auto seen = receiver.seen();
    // A redelivery resends the same event: same webhook-id and body, and a signature that still
    // holds under the endpoint's secret.
    EXPECT_EQ(seen[1].header("webhook-id"), seen[0].header("webhook-id"));
    EXPECT_EQ(seen[1].body, seen[0].body);
    EXPECT_TRUE(SignatureHolds(secret, seen[1]));
}

TEST_F(HookService, AHangingReceiverHoldsUpOnlyItsOwn)
{
    Receiver hanging(Answers::Hang), quick(Answers::Ok);
    // With a one-second timeout, the quick receiver must get all three events while the hanging
    // one holds only its own. The slow endpoint's last log item must show a try that failed with a
    // timeout, matched as imeout to take either case of its first letter.
    Start({"--webhook-timeout", "1"});
    const auto slow = Register(hanging.url(), {"link.created"});
    Register(quick.url(), {"link.created"});
    for (int i = 0; i < 3; ++i)
        NewLink("https://example.com/many/" + std::to_string(i));
    EXPECT_TRUE(quick.waitFor(3, Bound));
    ASSERT_TRUE(LogUntil(slow.first, [](const json &Items) {
        return !Items.empty() && Items.back()["attempts"].get<int>() >= 1 &&
               Items.back()["error"].get<std::string>().find("imeout") != std::string::npos;
    }));
}

TEST_F(HookService, HalfAnswersAndRedirectsAreFailures)
{
    Receiver target(Answers::Ok);
    // One receiver closes partway through its answer and one answers with a redirect to target.
    Receiver closing(Answers::CloseMidAnswer), redirecting(Answers::Redirect, target.url());
    Start();
    const auto half = Register(closing.url(), {"link.created"});
    const auto moved = Register(redirecting.url(), {"link.created"});
    NewLink("https://example.com/failing");
    // Both must stay pending after at least two tries, so neither answer counts as delivered; the
    // redirect's 302 is logged as the last status.
    const auto triedTwice = [](const json &Items) {
        return Items.size() == 1 && Items[0]["attempts"].get<int>() >= 2 && Items[0]["state"] == "pending";
    };
    ASSERT_TRUE(LogUntil(half.first, triedTwice));
    ASSERT_TRUE(LogUntil(moved.first, triedTwice));
    EXPECT_EQ(Log(moved.first)[0]["lastStatus"], 302);
    EXPECT_EQ(target.connections(), 0) << "a redirect is not followed";
}

TEST_F(HookService, PrivateAddressesOnlyWhenAllowed)
{
    Receiver receiver(Answers::Ok);
    // Registered by the admin's command, which takes any http(s) address...
    const auto added = KurzoTest::RunProgram({KURZO_SHARE, "webhook", "add", receiver.url(), "--events", "link.created",
                                              "--db", db()});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_TRUE(added.out.starts_with("whsec_"));
    const auto listed = KurzoTest::RunProgram({KURZO_SHARE, "webhook", "list", "--db", db()});
    EXPECT_NE(listed.out.find(receiver.url()), std::string::npos);
    EXPECT_EQ(listed.out.find("whsec_"), std::string::npos);
    // No --webhook-allow-private this time.
    Start({}, false);
    // ...while the API turns plain http away unless allowed.
    EXPECT_EQ(Api("POST", "/api/v1/webhooks", json{{"url", receiver.url()}, {"events", {"link.created"}}}.dump()).status,
              422);
    NewLink("https://example.com/private");
    // The endpoint the command added is id 1 in this fresh database; its delivery to the loopback
    // address must end in an error, and the receiver must see no connection.
    ASSERT_TRUE(LogUntil(1, [](const json &Items) {
        return Items.size() == 1 && Items[0]["attempts"].get<int>() >= 1 && Items[0]["error"] != "";
    }));
    EXPECT_EQ(receiver.connections(), 0);
    // Removal through the command while the service runs shows in the API straight away, as a 404.
    const auto removed = KurzoTest::RunProgram({KURZO_SHARE, "webhook", "remove", "1", "--db", db()});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(Api("GET", "/api/v1/webhooks/1").status, 404);
}

TEST_F(HookService, NoEventLostWhenKilledDuringABurst)
{
    Receiver receiver(Answers::Ok);
    Start();
    Register(receiver.url(), {"link.created"});
    std::vector<std::string> answered;
    std::atomic<bool> killed{false};
    // The killer polls every millisecond and sends SIGKILL once 300 deliveries have arrived. The
    // main thread meanwhile asks for up to 1000 links, keeps each code answered 201 and stops at
    // the first other answer.
    std::thread killer([&] {
        // Killed once a few hundred links are in, while the rest are still being asked for.
        while (!killed.load()) {
            if (receiver.seen().size() >= 300) {
                ::kill(child_->pid(), SIGKILL);
                killed = true;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        const auto reply = Api("POST", "/api/v1/links", json{{"url", "https://example.com/burst/" + std::to_string(i)}}.dump());
        if (reply.status != 201)
            break;
        answered.push_back(json::parse(reply.body)["code"].get<std::string>());
    }
    // Also ends the killer when every link was answered before 300 deliveries came in; in that
    // case the killer sent no kill.
    killed = true;
    killer.join();
    child_->stop(SIGKILL, 20s);
    ASSERT_GT(answered.size(), 0u);
    // A second service on the same database and the same receiver: every code answered 201 before
    // the kill must reach the receiver, from either run, within Bound.
    Start();
    const auto end = std::chrono::steady_clock::now() + Bound;
    std::set<std::string> missing(answered.begin(), answered.end());
    while (!missing.empty() && std::chrono::steady_clock::now() < end) {
        for (const auto &got : receiver.seen()) {
            const json body = json::parse(got.body, nullptr, false);
            if (body.is_object())
                missing.erase(body["data"].value("code", ""));
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << answered.size() << " answered links never delivered";
}

} // namespace
