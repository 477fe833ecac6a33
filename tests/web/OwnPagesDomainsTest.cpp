// The viewer's own pages when the same code is on two domains: each link
// has its own page, addressed off the default domain with ?domain=, and its
// forms keep that address, so an edit or a delete reaches that link alone.

#include "LoopbackHttp.h"
#include "OwnPagesFixture.h"
#include "TempDir.h"
#include "request/RouteTable.h"
#include "store/LinkStore.h"
#include "web/WebService.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

using namespace KurzoShare;
using namespace KurzoShare::Web;
using namespace KurzoOwnPagesTest;

namespace {

// Each test starts with two of Alice's links stored under the one code "same": one with no domain
// and one on b.example. The code alone cannot tell them apart; only the domain in the address can.
class OwnPagesDomains : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = OpenSqliteIn(dir_.path());
        ASSERT_TRUE(store_);
        WebConfig config = PagesConfig(std::make_shared<FixedViewers>());
        // s.example:8080 is listed first, and the link with no domain shows under that address.
        // The b.example link is reached with ?domain=b.example.
        config.domains = {"s.example:8080", "b.example"};
        // This replaces the single own host that PagesConfig sets with both hosts. b.example gets
        // port 80, which is why its short address below has no port.
        config.rules.ownHosts = {{"s.example", 8080}, {"b.example", 80}};
        web_ = std::make_unique<WebService>(*store_, std::move(config));
        web_->AddRoutes(routes_);

        // The two records share code, owner and alias. They differ in target, creation time and
        // domain. records[0] leaves domain empty.
        std::vector<LinkRecord> records(2);
        for (LinkRecord &record : records) {
            record.code = "same";
            record.owner = Alice.account;
            record.alias = true;
        }
        records[0].longLink = "https://example.com/on-default";
        records[0].createdAt = 1000;
        records[1].longLink = "https://example.com/on-b";
        records[1].domain = "b.example";
        records[1].createdAt = 2000;
        // ImportRecords answers through a callback, and Await waits up to 30 seconds for it. An
        // added count of 2 shows that the store kept the second record beside the first rather
        // than treating it as the same link.
        auto report = Await<StoreResult<ImportReport>>([&](auto Done) { store_->ImportRecords(records, {}, Done); });
        ASSERT_TRUE(std::holds_alternative<ImportReport>(report));
        ASSERT_EQ(std::get<ImportReport>(report).counts.added, 2);
    }

    // Key is a plain code for the link with no domain, or what LinkKeyOf builds for another
    // domain. A missing link and a failed read both give nullopt.
    std::optional<std::string> TargetOf(const std::string &Key)
    {
        auto read = Await<StoreResult<std::optional<LinkRecord>>>([&](auto Done) { store_->Get(LinkName::OfKey(Key), Done); });
        const auto *found = std::get_if<std::optional<LinkRecord>>(&read);
        return found && *found ? std::optional<std::string>((*found)->longLink) : std::nullopt;
    }

    // Every request is made as Alice. FixedViewers turns the cookie "session=alice" into her
    // viewer.
    Answer Ask(std::string_view Method, std::string_view Target, std::string_view Body = {})
    {
        return AskRoutes(routes_, Method, Target, Body, {{"Cookie", "session=" + Alice.name}});
    }

    static bool Has(const Answer &Page, const std::string &Text) { return Page.body.find(Text) != std::string::npos; }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<LinkStore> store_;
    std::unique_ptr<WebService> web_;
    RouteTable routes_;
};

TEST_F(OwnPagesDomains, EachLinkOfTheCodeHasItsOwnPageAndForms)
{
    const Answer list = Ask("GET", "/links");
    ASSERT_EQ(list.status, 200);
    // The list has two rows with the same code, so only their manage links tell them apart.
    EXPECT_EQ(RowCodes(list.body), (std::vector<std::string>{"same", "same"}));
    // The b.example row's href carries ?domain=, and its label holds the b.example short address.
    // The other row has a bare path and the s.example:8080 address.
    EXPECT_TRUE(Has(list, "href=\"/links/same?domain=b.example\" aria-label=\"管理 http://b.example/same\""))
        << list.body;
    EXPECT_TRUE(Has(list, "href=\"/links/same\" aria-label=\"管理 http://s.example:8080/same\""));

    // A case gives the address asked for and what its page must hold: the target and short address
    // as form values, the form's action, and the delete link's href.
    struct Case {
        std::string target, longLink, shortUrl, action, remove;
    };
    // The third case asks with the domain in mixed case. It still finds the b.example link, and
    // the action and delete href come back lowercased.
    for (const Case &c : std::vector<Case>{
             {"/links/same", "https://example.com/on-default", "http://s.example:8080/same", "/links/same",
              "/links/same/delete"},
             {"/links/same?domain=b.example", "https://example.com/on-b", "http://b.example/same",
              "/links/same?domain=b.example", "/links/same/delete?domain=b.example"},
             {"/links/same?domain=B.Example", "https://example.com/on-b", "http://b.example/same",
              "/links/same?domain=b.example", "/links/same/delete?domain=b.example"},
         }) {
        const Answer page = Ask("GET", c.target);
        ASSERT_EQ(page.status, 200) << c.target;
        EXPECT_TRUE(Has(page, "value=\"" + c.longLink + "\"")) << c.target;
        EXPECT_TRUE(Has(page, "value=\"" + c.shortUrl + "\"")) << c.target;
        EXPECT_TRUE(Has(page, "action=\"" + c.action + "\"")) << c.target;
        // HrefOf turns &amp; back into &, so the href is compared as plain text.
        EXPECT_EQ(HrefOf(page.body, "delete"), c.remove) << c.target;
    }
    // The QR code and the preview are the link's own, whichever host the page is on.
    const Answer onB = Ask("GET", "/links/same?domain=b.example");
    // On b.example the QR code is inline SVG labelled with that link's own address, and the
    // preview href is that address with a trailing plus. The page for the link with no domain uses
    // /same.svg instead.
    EXPECT_TRUE(Has(onB, "<div id=\"qr\" role=\"img\" aria-label=\"http://b.example/same 的二维码\"><svg"));
    EXPECT_TRUE(Has(onB, "href=\"http://b.example/same+\""));
    EXPECT_TRUE(Has(Ask("GET", "/links/same"), "<img id=\"qr\" src=\"/same.svg\""));
    // A domain the service does not list gives 404 rather than the link with no domain.
    EXPECT_EQ(Ask("GET", "/links/same?domain=c.example").status, 404);

    // The edit reaches b's link alone and comes back to its page.
    const std::string form = "csrf=" + Alice.csrf + "&url=" + KurzoTest::FormEncoded("https://example.com/b-edited") +
                             "&tags=&expires=&maxVisits=&redirectStatus=302&password=";
    // The post goes to the ?domain= address. Its 303 keeps the domain, appends saved=1, and leads
    // to a page showing the saved notice.
    const Answer saved = Ask("POST", "/links/same?domain=b.example", form);
    ASSERT_EQ(saved.status, 303) << saved.body;
    EXPECT_EQ(saved.location, "/links/same?domain=b.example&saved=1");
    EXPECT_TRUE(Has(Ask("GET", saved.location), "已保存。"));
    // Only the b.example link takes the new target. The link with no domain under the same code
    // keeps its own.
    EXPECT_EQ(TargetOf(LinkKeyOf("b.example", "same")), "https://example.com/b-edited");
    EXPECT_EQ(TargetOf("same"), "https://example.com/on-default");

    // So does the delete: its question's form keeps the address.
    const Answer question = Ask("GET", "/links/same/delete?domain=b.example");
    ASSERT_EQ(question.status, 200);
    // The confirmation form posts back to the address with ?domain= and names the b.example short
    // address.
    EXPECT_TRUE(Has(question, "action=\"/links/same/delete?domain=b.example\""));
    EXPECT_TRUE(Has(question, "<code>http://b.example/same</code>"));
    // The delete removes the b.example link only, so the list drops to one row.
    const Answer gone = Ask("POST", "/links/same/delete?domain=b.example", "csrf=" + Alice.csrf);
    ASSERT_EQ(gone.status, 303);
    EXPECT_EQ(TargetOf(LinkKeyOf("b.example", "same")), std::nullopt);
    EXPECT_EQ(TargetOf("same"), "https://example.com/on-default");
    EXPECT_EQ(RowCodes(Ask("GET", "/links").body), std::vector<std::string>{"same"});
}

} // namespace
