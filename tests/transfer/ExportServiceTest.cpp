// The export and import over real HTTP against a kurzo-share child: the
// export streams every link, each line the object a read of the link gives;
// only the token opens either; a client gone mid-export frees its export.

#include "LoopbackHttp.h"
#include "RawClient.h"
#include "RunProgram.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using KurzoTest::HttpCall;
using KurzoTest::HttpExchange;
using KurzoTest::HttpGet;
using nlohmann::json;

constexpr const char *Token = "transfer-test-token-0123456789";
// Far more than the pipe's slots and the sockets' buffers hold.
constexpr int Links = 40'000;

std::string Auth()
{
    return std::string("Authorization: Bearer ") + Token;
}

class ExportService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new KurzoTest::TempDir;
        std::string file;
        for (int i = 0; i < Links; ++i)
            file += "{\"code\":\"code" + std::to_string(i) + "\",\"longUrl\":\"https://example.com/" + std::to_string(i) +
                    "\",\"createdAt\":\"2024-01-02T03:04:05Z\",\"visits\":" + std::to_string(i % 50) +
                    ",\"tags\":[\"t" + std::to_string(i % 3) + "\"]}\n";
        const std::string path = dir->write("links.ndjson", file);
        const auto imported = KurzoTest::RunProgram(
            {KURZO_SHARE, "import", path, "--db", dir->filePath("links.sqlite3"), "--format", "kurzo-ndjson"});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_NE(imported.err.find(std::to_string(Links) + " rows, " + std::to_string(Links) + " added"),
                  std::string::npos)
            << imported.err;
        const std::string token = dir->write("token", std::string(Token) + "\n");
        ::chmod(token.c_str(), 0600);
        share = new KurzoTest::ShareChild(KURZO_SHARE, {"--db", dir->filePath("links.sqlite3"), "--api-token-file",
                                                        token, "--log", "off"});
        ASSERT_TRUE(share->listening());
    }
    static void TearDownTestSuite()
    {
        delete share;
        delete dir;
    }

    static inline KurzoTest::TempDir *dir = nullptr;
    static inline KurzoTest::ShareChild *share = nullptr;
};

std::vector<std::string> Lines(const std::string &Body)
{
    std::vector<std::string> lines;
    std::istringstream in(Body);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(ExportService, NdjsonStreamsEveryLinkAsAReadOfItGivesIt)
{
    const auto reply = HttpGet(share->port(), "/api/v1/links/export?format=ndjson", {Auth()});
    ASSERT_EQ(reply.status, 200) << reply.failure;
    EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(reply.header("Content-Type"), "application/x-ndjson; charset=utf-8");
    const auto lines = Lines(reply.body);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(Links));
    std::set<std::string> codes;
    for (std::size_t i = 0; i < lines.size(); i += 997) {
        const json line = json::parse(lines[i]);
        const auto read = HttpGet(share->port(), "/api/v1/links/" + line["code"].get<std::string>(), {Auth()});
        ASSERT_EQ(read.status, 200);
        EXPECT_EQ(line, json::parse(read.body));
    }
    for (const auto &line : lines)
        codes.insert(json::parse(line)["code"].get<std::string>());
    EXPECT_EQ(codes.size(), static_cast<std::size_t>(Links));
}

TEST_F(ExportService, CsvHasItsHeaderAndARowPerLink)
{
    const auto reply = HttpGet(share->port(), "/api/v1/links/export?format=csv", {Auth()});
    ASSERT_EQ(reply.status, 200) << reply.failure;
    EXPECT_EQ(reply.header("Content-Type"), "text/csv; charset=utf-8");
    const auto lines = Lines(reply.body);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(Links) + 1);
    EXPECT_EQ(lines[0].rfind("code,shortUrl,longUrl,createdAt,visits,tags,", 0), 0u) << lines[0];
}

TEST_F(ExportService, OnlyTheTokenOpensExportAndImport)
{
    struct Case {
        const char *method, *target;
        std::vector<std::string> headers;
        long status;
    };
    const Case cases[] = {
        {"GET", "/api/v1/links/export", {}, 401},
        {"GET", "/api/v1/links/export", {"Authorization: Bearer wrong-token-0123456789abc"}, 401},
        {"POST", "/api/v1/links/import", {}, 401},
        {"GET", "/api/v1/links/export?format=xml", {Auth()}, 400},
        {"POST", "/api/v1/links/import?format=xml", {Auth()}, 400},
        {"DELETE", "/api/v1/links/export", {Auth()}, 405},
        {"GET", "/api/v1/links/import", {Auth()}, 405},
    };
    for (const auto &c : cases) {
        HttpCall call;
        call.method = c.method;
        call.headers = c.headers;
        if (std::string_view(c.method) == "POST")
            call.body = "keyword,url\nzz1,https://a.example/\n";
        const auto reply = HttpExchange(share->port(), c.target, call);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << reply.body;
    }
    EXPECT_EQ(HttpGet(share->port(), "/api/v1/links/zz1").status, 404);
}

TEST_F(ExportService, ImportTakesGoodRowsRefusesBadOnesByLineAndAddsNothingTwice)
{
    HttpCall call;
    call.method = "POST";
    call.headers = {Auth(), "Content-Type: text/csv"};
    call.body = "Long URL,Short code,Tags\n"
                "https://new.example/1,imp1,a|b\n"
                "javascript:alert(1),imp2,\n"
                "https://new.example/3,imp3\n"
                "https://new.example/4,imp4,\n";
    for (const int round : {1, 2}) {
        const auto reply = HttpExchange(share->port(), "/api/v1/links/import", call);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const json body = json::parse(reply.body);
        EXPECT_EQ(body["format"], "shlink");
        EXPECT_EQ(body["rows"], 4);
        EXPECT_EQ(body["added"], round == 1 ? 2 : 0);
        EXPECT_EQ(body["present"], round == 1 ? 0 : 2);
        EXPECT_EQ(body["refused"], 2);
        ASSERT_EQ(body["refusedRows"].size(), 2u);
        EXPECT_EQ(body["refusedRows"][0]["line"], 3);
        EXPECT_EQ(body["refusedRows"][0]["code"], "imp2");
        EXPECT_EQ(body["refusedRows"][1]["line"], 4);
        EXPECT_EQ(body["refusedRows"][1]["code"], "imp3") << "a row of the wrong width is named by its code too";
    }
    const auto read = HttpGet(share->port(), "/api/v1/links/imp1", {Auth()});
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(json::parse(read.body)["tags"], json::array({"a", "b"}));
    // The other tests count the seeded links.
    for (const char *code : {"imp1", "imp4"}) {
        HttpCall remove;
        remove.method = "DELETE";
        remove.headers = {Auth()};
        EXPECT_EQ(HttpExchange(share->port(), std::string("/api/v1/links/") + code, remove).status, 200);
    }
}

// HTTP/1.0 knows no chunks: the body ends with the close. HEAD gets the head alone.
TEST_F(ExportService, OldClientsGetTheBodyUntilTheCloseAndHeadOnlyTheHead)
{
    const auto until = KurzoShareTest::Clock::now() + 30s;
    KurzoShare::Fd sock = KurzoShareTest::Connect(share->port());
    ASSERT_TRUE(sock);
    ASSERT_TRUE(KurzoShareTest::SendAll(
        sock.get(), "GET /api/v1/links/export?format=csv HTTP/1.0\r\n" + Auth() + "\r\n\r\n", until));
    const std::string got = KurzoShareTest::ReadAll(sock.get(), until, 64 << 20);
    const auto end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string head = got.substr(0, end);
    EXPECT_EQ(head.rfind("HTTP/1.0 200", 0), 0u) << head;
    EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
    EXPECT_EQ(Lines(got.substr(end + 4)).size(), static_cast<std::size_t>(Links) + 1);

    HttpCall call;
    call.method = "HEAD";
    call.headers = {Auth()};
    const auto reply = HttpExchange(share->port(), "/api/v1/links/export", call);
    EXPECT_EQ(reply.status, 200) << reply.failure;
    EXPECT_EQ(reply.header("Content-Type"), "application/x-ndjson; charset=utf-8");
    EXPECT_EQ(reply.body, "");
    // The head's stream was never begun, so an export runs at once.
    EXPECT_EQ(HttpGet(share->port(), "/api/v1/links/export?format=csv", {Auth()}).status, 200);
}

// A client that reads a little and goes: its export stops, and the next one runs to its end.
TEST_F(ExportService, ClientGoneMidExportFreesTheExport)
{
    {
        KurzoShare::Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(sock);
        const int small = 4096;  // so that the service's writes wait on this client
        ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(share->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        const auto until = KurzoShareTest::Clock::now() + 10s;
        ASSERT_TRUE(KurzoShareTest::SendAll(
            sock.get(), "GET /api/v1/links/export HTTP/1.1\r\nHost: x\r\n" + Auth() + "\r\n\r\n", until));
        const std::string got = KurzoShareTest::ReadAll(sock.get(), until, 16 * 1024);
        ASSERT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 200);
    }
    // The export in flight may take a moment to notice; a new one runs whole. The bound is
    // well under the pipe's own 30 s, so that it is the cancellation that frees it.
    const auto until = std::chrono::steady_clock::now() + 15s;
    KurzoTest::HttpReply reply;
    do {
        reply = HttpGet(share->port(), "/api/v1/links/export?format=csv", {Auth()});
        if (reply.status != 503)
            break;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Lines(reply.body).size(), static_cast<std::size_t>(Links) + 1);
    EXPECT_EQ(HttpGet(share->port(), "/healthz").status, 200);
}

} // namespace
