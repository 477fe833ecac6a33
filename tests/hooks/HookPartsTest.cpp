// The webhooks' parts on their own: the signature against the Standard
// Webhooks reference vector, the retry plan, which addresses and URLs a
// delivery may go to, and the event names.

#include "events/DeliveryPlan.h"
#include "events/HookSigning.h"
#include "events/PeerAddress.h"
#include "store/HookEvents.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

using namespace KurzoShare;
using namespace std::chrono_literals;

TEST(HookSigning, MatchesTheReferenceVector)
{
    // The Standard Webhooks libraries' own test vector.
    EXPECT_EQ(Events::SignDelivery("whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw", "msg_p5jXN8AQM9LWM0D4loKWxJek",
                                   1614265330, "{\"test\": 2432232314}"),
              "v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=");
}

TEST(HookSigning, RefusesSecretsThatAreNotOurs)
{
    for (const char *bad : {"", "whsec_", "MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw", "whsec_!!!not-base64!!!"})
        EXPECT_FALSE(Events::SignDelivery(bad, "msg_1", 1, "{}")) << bad;
}

TEST(HookSigning, NewSecretsAreRandomAndUsable)
{
    const std::string a = Events::NewHookSecret(), b = Events::NewHookSecret();
    EXPECT_TRUE(a.starts_with("whsec_"));
    EXPECT_EQ(a.size(), 6u + 32u); // 24 bytes in base64
    EXPECT_NE(a, b);
    EXPECT_TRUE(Events::SignDelivery(a, "msg_1", 1, "{}"));
}

TEST(DeliveryPlan, WaitsGrowWithJitterUpToTheCapAndEnd)
{
    Events::RetryRule rule{1000ms, 16000ms, 3600000ms};
    long long previous = 0;
    for (long long tries = 0; tries < 5; ++tries) {
        for (const double jitter : {0.0, 1.0}) {
            const auto next = Events::NextTry(rule, tries, 0, 0, jitter);
            ASSERT_TRUE(next);
            const long long full = 1000LL << tries;
            EXPECT_EQ(*next, jitter == 0.0 ? full / 2 : full) << tries;
        }
        // The shortest wait after a try is never shorter than the longest before it.
        const long long shortest = *Events::NextTry(rule, tries, 0, 0, 0.0);
        EXPECT_GE(shortest, previous);
        previous = *Events::NextTry(rule, tries, 0, 0, 1.0);
    }
    EXPECT_EQ(*Events::NextTry(rule, 40, 0, 0, 1.0), 16000); // capped, however many tries
    // Past the period a delivery is tried for: no further try.
    EXPECT_FALSE(Events::NextTry(rule, 0, 0, 3600000 - 500, 1.0));
    EXPECT_TRUE(Events::NextTry(rule, 0, 0, 3600000 - 1000, 1.0));
}

bool PrivateV4(const char *Text)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, Text, &in.sin_addr);
    return Events::IsPrivateAddress(reinterpret_cast<const sockaddr *>(&in), sizeof in);
}

bool PrivateV6(const char *Text)
{
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    inet_pton(AF_INET6, Text, &in.sin6_addr);
    return Events::IsPrivateAddress(reinterpret_cast<const sockaddr *>(&in), sizeof in);
}

TEST(PeerAddress, TellsPrivateFromPublic)
{
    for (const char *inside : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.169.254",
                               "100.64.0.1", "0.0.0.0", "224.0.0.1", "255.255.255.255", "198.18.0.1"})
        EXPECT_TRUE(PrivateV4(inside)) << inside;
    for (const char *outside : {"8.8.8.8", "172.32.0.1", "172.15.255.255", "100.128.0.1", "93.184.216.34"})
        EXPECT_FALSE(PrivateV4(outside)) << outside;
    for (const char *inside : {"::1", "::", "fc00::1", "fd12::1", "fe80::1", "ff02::1", "::ffff:127.0.0.1",
                               "::ffff:10.0.0.1", "2001:db8::1", "64:ff9b::a00:1"})
        EXPECT_TRUE(PrivateV6(inside)) << inside;
    for (const char *outside : {"2606:4700::1111", "::ffff:8.8.8.8", "2a00:1450::1"})
        EXPECT_FALSE(PrivateV6(outside)) << outside;
}

TEST(PeerAddress, TakesOnlyHttpsUrlsUnlessPlainIsAllowed)
{
    struct Case {
        const char *url;
        bool strict, plain; // taken without, and with, plain http allowed
    } cases[] = {
        {"https://hooks.example/in", true, true},
        {"http://hooks.example/in", false, true},
        {"ftp://hooks.example/in", false, false},
        {"https://user:pw@hooks.example/in", false, false},
        {"https://", false, false},
        {"not a url", false, false},
        {"https://hooks.example/in\r\nX: y", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(!Events::EndpointUrlProblem(c.url, false), c.strict) << c.url;
        EXPECT_EQ(!Events::EndpointUrlProblem(c.url, true), c.plain) << c.url;
    }
}

TEST(HookEvents, NamesAndMasks)
{
    EXPECT_EQ(HookKindsOf({"link.created", "link.visited"}), HookLinkCreated | HookLinkVisited);
    EXPECT_FALSE(HookKindsOf({}));
    EXPECT_FALSE(HookKindsOf({"link.created", "link.exploded"}));
    EXPECT_EQ(HookKindNames(HookAllKinds),
              (std::vector<std::string>{"link.created", "link.updated", "link.deleted", "link.visited"}));
}

TEST(HookEvents, VisitFlushIsOneEventForAdminsAndOnePerOwner)
{
    const auto events = VisitEventBodies({{"a", 3}, {"b", 1}, {"c", 2}}, {5, std::nullopt, 5}, 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].owner);
    EXPECT_NE(events[0].body.find("\"b\""), std::string::npos);
    EXPECT_EQ(events[1].owner, 5);
    EXPECT_EQ(events[1].body.find("\"b\""), std::string::npos); // another's (or nobody's) link stays out
    EXPECT_NE(events[1].body.find("\"c\""), std::string::npos);
    EXPECT_TRUE(VisitEventBodies({}, {}, 0).empty());
}

} // namespace
