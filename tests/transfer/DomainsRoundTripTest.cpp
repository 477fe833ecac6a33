// A backup of a service with two domains that restores: links made on both
// (the same code on each among them), exported over the API in either
// format, brought into a fresh store with `kurzo-share import` and the
// service's --domain names, and every link answers on its own domain from
// the service started on that store. Without the names the import stores
// nothing rather than mixing the domains. Only 127.0.0.1 is talked to
// (a.example and b.example are resolved to it by libcurl).

#include "LoopbackHttp.h"
#include "RunProgram.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using KurzoTest::HttpCall;
using KurzoTest::HttpExchange;
using KurzoTest::HttpReply;
using nlohmann::json;

constexpr const char *Token = "domains-test-token-0123456789";

struct Made {
    std::string domain, code, target;
};

const std::vector<Made> Links{
    {"a.example", "same-code", "https://example.com/a-same"},
    {"b.example", "same-code", "https://example.com/b-same"},
    {"a.example", "only-a", "https://example.com/only-a"},
    {"b.example", "only-b", "https://example.com/only-b"},
};

class DomainsRoundTrip : public ::testing::Test {
protected:
    std::unique_ptr<KurzoTest::ShareChild> Serve(const std::string &Db) const
    {
        const std::string token = dir_.write("token", std::string(Token) + "\n");
        ::chmod(token.c_str(), 0600);
        auto child = std::make_unique<KurzoTest::ShareChild>(
            KURZO_SHARE, std::vector<std::string>{"--db", dir_.filePath(Db), "--api-token-file", token, "--log", "off",
                                                  "--domain", "a.example", "--domain", "b.example"});
        EXPECT_TRUE(child->listening());
        return child;
    }

    static HttpReply Call(int Port, const std::string &Host, const std::string &Target,
                          const std::string &Method = "GET", std::optional<std::string> Body = std::nullopt)
    {
        HttpCall call;
        call.host = Host;
        call.method = Method;
        call.body = std::move(Body);
        call.headers = {std::string("Authorization: Bearer ") + Token, "Content-Type: application/json"};
        return HttpExchange(Port, Target, call);
    }

    KurzoTest::TempDir dir_;
};

TEST_F(DomainsRoundTrip, ExportThenImportPutsEveryLinkBackOnItsDomain)
{
    std::map<std::string, std::string> files;  // format: the exported file
    {
        auto from = Serve("from.sqlite3");
        ASSERT_TRUE(from->listening());
        for (const Made &link : Links) {
            const json body{{"url", link.target}, {"alias", link.code}, {"domain", link.domain}};
            const auto made = Call(from->port(), "a.example", "/api/v1/links", "POST", body.dump());
            ASSERT_EQ(made.status, 201) << made.body;
        }
        for (const std::string format : {"ndjson", "csv"}) {
            const auto exported = Call(from->port(), "a.example", "/api/v1/links/export?format=" + format);
            ASSERT_EQ(exported.status, 200) << exported.failure;
            files[format] = dir_.write("links." + format, exported.body);
        }
    }
    for (const auto &[format, file] : files) {
        SCOPED_TRACE(format);
        const std::string db = "into-" + format + ".sqlite3";
        // Without the names the file cannot go back as it was: nothing is stored.
        const auto unnamed = KurzoTest::RunProgram({KURZO_SHARE, "import", file, "--db", dir_.filePath(db)});
        EXPECT_EQ(unnamed.exitCode, 1) << unnamed.err;
        EXPECT_NE(unnamed.err.find("several domains"), std::string::npos) << unnamed.err;

        const auto imported = KurzoTest::RunProgram({KURZO_SHARE, "import", file, "--db", dir_.filePath(db),
                                                     "--domain", "a.example", "--domain", "b.example"});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_NE(imported.err.find("4 rows, 4 added"), std::string::npos) << imported.err;

        auto into = Serve(db);
        ASSERT_TRUE(into->listening());
        for (const Made &link : Links) {
            const auto redirect = Call(into->port(), link.domain, "/" + link.code);
            EXPECT_EQ(redirect.status, 302) << link.domain << "/" << link.code;
            EXPECT_EQ(redirect.header("Location"), link.target) << link.domain << "/" << link.code;
        }
        EXPECT_EQ(Call(into->port(), "a.example", "/only-b").status, 404) << "a link moved onto another domain";
    }
}

} // namespace
