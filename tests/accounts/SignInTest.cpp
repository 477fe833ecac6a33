// kurzo-share with accounts, as a child process: the user and key commands,
// the API's links by owner (another's link is not found, as none is), signing
// in and out with the session cookie and form tokens, the slowed attempts,
// the flag that keeps anonymous people from making links, and no password,
// key or session token ever in the database file, the request log or the
// service's standard error.

#include "LoopbackHttp.h"
#include "RunProgram.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <regex>
#include <sstream>

using nlohmann::json;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, because
// streaming a closed buffer inserts nothing, so an absent file such as the -wal file adds nothing
// to a search.
std::string ReadFile(const std::filesystem::path &File)
{
    std::ifstream in(File, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the value of cookie Name from the first matching Set-Cookie header, cut at the first
// ';'. For example, "kurzo_session=abc; Path=/" with Name "kurzo_session" (13 bytes) gives
// substr(14, 17 - 13 - 1), which is "abc". With no ';' the length wraps to a huge value and the
// rest of the header is taken. Only the two spellings shown count as the header name. If no header
// matches, the result is empty.
std::string CookieOf(const KurzoTest::HttpReply &Reply, const std::string &Name)
{
    for (const auto &[name, value] : Reply.headers)
        if (name == "Set-Cookie" || name == "set-cookie")
            if (value.starts_with(Name + "="))
                return value.substr(Name.size() + 1, value.find(';') - Name.size() - 1);
    return {};
}

// Returns the whole Set-Cookie value, attributes included, so tests can look for HttpOnly, Secure,
// Max-Age and the like. The result is empty when no header sets that cookie.
std::string SetCookieLine(const KurzoTest::HttpReply &Reply, const std::string &Name)
{
    for (const auto &[name, value] : Reply.headers)
        if ((name == "Set-Cookie" || name == "set-cookie") && value.starts_with(Name + "="))
            return value;
    return {};
}

// Finds the first hidden csrf field of lowercase hex in a page and returns its value, or an empty
// string if there is none. The regex is static, so it is built only once.
std::string FormToken(const std::string &Page)
{
    std::smatch found;
    static const std::regex field("name=\"csrf\" value=\"([0-9a-f]+)\"");
    return std::regex_search(Page, found, field) ? found[1].str() : std::string();
}

class SignIn : public ::testing::Test {
protected:
    // The database path is shared by the command-line runs and the service, so commands and HTTP
    // requests work on one store.
    std::string Db() const { return (dir_.path() / "links.sqlite3").string(); }

    // Runs the kurzo-share program as a command against this test's database. --db is always
    // appended last, after the caller's arguments. Input, when given, is handed to RunProgram for
    // the program to read.
    KurzoTest::ProgramResult Command(std::vector<std::string> Args, std::optional<std::string> Input = std::nullopt)
    {
        Args.insert(Args.begin(), KURZO_SHARE);
        Args.push_back("--db");
        Args.push_back(Db());
        return KurzoTest::RunProgram(Args, {}, Input);
    }

    // The password goes in as input followed by a newline, not as an argument. ASSERT_EQ inside a
    // void helper returns only from this helper, so the calling test carries on after a failure.
    // The password is recorded as a secret only once the account has been made.
    void AddUser(const std::string &Name, const std::string &Password, bool Admin = false)
    {
        std::vector<std::string> args{"user", "add", Name};
        if (Admin)
            args.push_back("--admin");
        const auto made = Command(args, Password + "\n");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        secrets_.push_back(Password);
    }

    // The new key is taken from the first line of output and must start with kzk_. EXPECT is used
    // instead of ASSERT because ASSERT cannot be used in a function that returns a value.
    std::string NewKey(const std::string &Name)
    {
        const auto made = Command({"key", "create", Name});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        std::string key = made.out.substr(0, made.out.find('\n'));
        EXPECT_TRUE(key.starts_with("kzk_")) << made.out;
        secrets_.push_back(key);
        return key;
    }

    // Writes the admin token to a file readable only by its owner. The caller's flags come first
    // and the store, log and token-file flags are added after them. The child must be listening
    // before the test goes on.
    void Start(std::vector<std::string> Flags = {})
    {
        std::filesystem::path token = dir_.path() / "token";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before chmod runs and before the service reads the file.
        std::ofstream(token) << adminToken_ << "\n";
        ::chmod(token.c_str(), 0600);
        Flags.insert(Flags.end(), {"--db", Db(), "--log", (dir_.path() / "requests.log").string(), "--api-token-file",
                                   token.string()});
        child_ = std::make_unique<KurzoTest::ShareChild>(KURZO_SHARE, Flags);
        ASSERT_TRUE(child_->listening());
        secrets_.push_back(adminToken_);
    }

    // Any transport failure is reported against the method and target. The reply is still
    // returned, so the caller's own checks run as well.
    KurzoTest::HttpReply Ask(const std::string &Method, const std::string &Target, std::vector<std::string> Headers = {},
                             std::optional<std::string> Body = std::nullopt)
    {
        KurzoTest::HttpCall call;
        call.method = Method;
        call.headers = std::move(Headers);
        call.body = std::move(Body);
        auto reply = KurzoTest::HttpExchange(child_->port(), Target, call);
        EXPECT_EQ(reply.failure, "") << Method << " " << Target;
        return reply;
    }

    // The Authorization header is sent only for a non-empty Key. Passing an empty key is how the
    // tests exercise the unauthenticated path.
    KurzoTest::HttpReply Api(const std::string &Method, const std::string &Target, const std::string &Key,
                             std::optional<std::string> Body = std::nullopt)
    {
        std::vector<std::string> headers{"Content-Type: application/json"};
        if (!Key.empty())
            headers.push_back("Authorization: Bearer " + Key);
        return Ask(Method, Target, headers, std::move(Body));
    }

    // The session cookie after signing in with Name and Password, or empty with the refusal in Refusal.
    std::string SignInAs(const std::string &Name, const std::string &Password, KurzoTest::HttpReply *Refusal = nullptr,
                         const std::string &From = "", const std::string &NextField = "")
    {
        const auto form = Ask("GET", "/login");
        const std::string formCookie = CookieOf(form, "kurzo_form");
        const std::string token = FormToken(form.body);
        EXPECT_FALSE(formCookie.empty());
        EXPECT_FALSE(token.empty());
        std::vector<std::string> headers{"Cookie: kurzo_form=" + formCookie};
        if (!From.empty())
            headers.push_back("X-Forwarded-For: " + From);
        // The form is sent with the token and cookie from the GET just before it. Name and
        // Password are put in as given, and NextField is appended raw, for example
        // "&next=%2Flinks".
        const auto reply = Ask("POST", "/login", headers,
                               "csrf=" + token + "&name=" + Name + "&password=" + Password + NextField);
        if (Refusal)
            *Refusal = reply;
        const std::string session = CookieOf(reply, "kurzo_session");
        if (!session.empty())
            secrets_.push_back(session);
        // Any session cookie the reply sets is recorded as a secret even when the status is not
        // 303. A session counts as signed in only after a 303 redirect.
        return reply.status == 303 ? session : std::string();
    }

    KurzoTest::TempDir dir_;
    const std::string adminToken_ = "the-admin-token-of-this-test-0123";
    std::unique_ptr<KurzoTest::ShareChild> child_;
    // Every secret is appended here by the helpers and by the tests themselves.
    std::vector<std::string> secrets_;
};

TEST_F(SignIn, CommandsCheckWhatTheyAreGivenAndSayWhy)
{
    AddUser("alice", "alice-password-1");
    // Each row gives the command's arguments, its input (nullopt for none), the expected exit code
    // and a fragment its standard error must contain. Usage and argument-form errors are expected
    // to exit with 2, and refusals of well-formed requests with 1. The 257-byte password is one
    // past the 256-byte limit in the message.
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> input;
        int status;
        std::string said;
    } cases[] = {
        {{"user", "add", "bob"}, "short\n", 1, "8 to 256 bytes"},
        {{"user", "add", "bob"}, std::string(257, 'x') + "\n", 1, "8 to 256 bytes"},
        {{"user", "add", "bob"}, std::nullopt, 1, "no password"},
        {{"user", "add", "alice"}, "another-password\n", 1, "already"},
        {{"user", "add", "bad name"}, "long-enough-1\n", 2, "account name"},
        {{"user", "remove", "nobody"}, std::nullopt, 1, "no account named nobody"},
        {{"user", "password", "nobody"}, "long-enough-1\n", 1, "no account named nobody"},
        {{"user", "list", "--admin"}, std::nullopt, 2, "usage"},
        {{"user"}, std::nullopt, 2, "usage"},
        {{"key", "create", "nobody"}, std::nullopt, 1, "no account named nobody"},
        {{"key", "revoke", "x1"}, std::nullopt, 2, "ID"},
        {{"key", "revoke", "77"}, std::nullopt, 1, "no key 77"},
        {{"key", "frob"}, std::nullopt, 2, "usage"},
    };
    for (const auto &c : cases) {
        const auto run = Command(c.args, c.input);
        // The row is identified by its second argument plus the command's standard error, because
        // several rows share a command.
        EXPECT_EQ(run.exitCode, c.status) << c.args[1] << " " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    const auto list = Command({"user", "list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("alice\tuser"), std::string::npos) << list.out;
    // Three rows tried to make bob; none may have left an account behind.
    EXPECT_EQ(list.out.find("bob"), std::string::npos) << "no refused account was made";
}

// Three accounts, one of them an admin, each with its own key. A third link is made with the
// token-file key, so the admin views must see 3 links while each user sees only their own.
TEST_F(SignIn, EachKeySeesAndChangesItsOwnLinksAndTheAdminsEveryOne)
{
    AddUser("alice", "alice-password-1");
    AddUser("bob", "bob-password-22");
    AddUser("root", "root-password-333", true);
    const std::string alice = NewKey("alice"), bob = NewKey("bob"), root = NewKey("root");
    Start();
    const auto made = Api("POST", "/api/v1/links", alice, R"({"url":"https://example.com/alice","alias":"alices"})");
    ASSERT_EQ(made.status, 201) << made.body;
    ASSERT_EQ(Api("POST", "/api/v1/links", bob, R"({"url":"https://example.com/bob","alias":"bobs"})").status, 201);
    // The token from --api-token-file is used as a bearer key just like a key made by the command.
    ASSERT_EQ(Api("POST", "/api/v1/links", adminToken_, R"({"url":"https://example.com/old"})").status, 201);

    // Collects the codes of every link listed for Key, sorted so that the comparison does not
    // depend on the order the service lists them in.
    const auto codesOf = [&](const std::string &Key) {
        std::vector<std::string> codes;
        const auto page = Api("GET", "/api/v1/links", Key);
        EXPECT_EQ(page.status, 200) << page.body;
        const json body = json::parse(page.body);
        for (const auto &link : body["links"])
            codes.push_back(link["code"]);
        std::sort(codes.begin(), codes.end());
        return codes;
    };
    EXPECT_EQ(codesOf(alice), std::vector<std::string>{"alices"});
    EXPECT_EQ(codesOf(bob), std::vector<std::string>{"bobs"});
    EXPECT_EQ(codesOf(root).size(), 3u);
    EXPECT_EQ(codesOf(adminToken_).size(), 3u) << "the token file is an admin's key";

    // Rows run in order, and later rows and checks depend on earlier ones. bob's PATCH and DELETE
    // of alice's link get the same 404 as a link that does not exist, while her visits give 403.
    // alice's PATCH sets the "mine" tag that is checked afterwards, and root patches bob's link
    // before deleting it.
    const struct {
        std::string method, target, key;
        std::optional<std::string> body;
        int status;
        std::string code;
    } cases[] = {
        {"GET", "/api/v1/links/alices/visits", bob, {}, 403, "stats_private"},
        {"PATCH", "/api/v1/links/alices", bob, R"({"tags":["x"]})", 404, "link_not_found"},
        {"DELETE", "/api/v1/links/alices", bob, {}, 404, "link_not_found"},
        {"PATCH", "/api/v1/links/nothing", bob, R"({"tags":["x"]})", 404, "link_not_found"},
        {"GET", "/api/v1/links", "", {}, 401, "unauthorized"},
        {"POST", "/api/v1/links", "", R"({"url":"https://example.com/x"})", 401, "unauthorized"},
        {"POST", "/api/v1/links", "kzk_not-a-key-of-this-service", R"({"url":"https://example.com/x"})", 401,
         "unauthorized"},
        {"GET", "/api/v1/links/export", alice, {}, 403, "admin_only"},
        {"POST", "/api/v1/links/import", bob, R"({"code":"x","longUrl":"https://example.com/x"})", 403, "admin_only"},
        {"GET", "/api/v1/links/export", "", {}, 401, "unauthorized"},
        {"GET", "/api/v1/links/export", root, {}, 200, ""},
        {"PATCH", "/api/v1/links/alices", alice, R"({"tags":["mine"]})", 200, ""},
        {"PATCH", "/api/v1/links/bobs", root, R"({"tags":["admin"]})", 200, ""},
        {"DELETE", "/api/v1/links/bobs", root, {}, 200, ""},
    };
    for (const auto &c : cases) {
        const auto reply = Api(c.method, c.target, c.key, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << reply.body;
        if (!c.code.empty()) {
            EXPECT_EQ(json::parse(reply.body)["code"], c.code) << c.method << " " << c.target;
        }
    }
    EXPECT_EQ(json::parse(Api("GET", "/api/v1/links/alices", alice).body)["tags"], json::array({"mine"}));
    // Another account's key reads only the public face, as no key does.
    EXPECT_FALSE(json::parse(Api("GET", "/api/v1/links/alices", bob).body).contains("tags"));

    const auto keys = Command({"key", "list"});
    ASSERT_EQ(keys.exitCode, 0);
    // Revokes the ID in the first tab-separated field of the first listed key. This relies on
    // alice's key, the first one made, being listed first. The service is not restarted, so the
    // next request must see the revocation.
    EXPECT_EQ(Command({"key", "revoke", keys.out.substr(0, keys.out.find('\t'))}).exitCode, 0);
    EXPECT_EQ(Api("GET", "/api/v1/links", alice).status, 401) << "a revoked key stops at once";
}

// Keys made with kurzo-share key create --scope/--domain/--expires, through the real service:
// each refused what its scopes leave out, by name; a key past its end refused as an unknown one;
// an admin's key without the admin scope no admin; key list shows what each may do.
TEST_F(SignIn, KeysMadeWithScopesADomainAndAnEnd)
{
    AddUser("alice", "alice-password-1");
    AddUser("root", "root-password-333", true);
    // Works like NewKey but passes the extra create options through. It does not check the kzk_
    // prefix.
    const auto keyOf = [&](std::vector<std::string> Args) {
        Args.insert(Args.begin(), {"key", "create"});
        const auto made = Command(Args);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        std::string key = made.out.substr(0, made.out.find('\n'));
        secrets_.push_back(key);
        return key;
    };
    const std::string reader = keyOf({"alice", "--scope", "links:read", "--name", "reader"});
    const std::string maker = keyOf({"alice", "--scope=links:create,links:read", "--expires", "30d"});
    // root's key is limited to read and edit with no admin scope. Later rows expect it to be
    // treated as an ordinary user's key, so alice's link is not found for it.
    const std::string rootUser = keyOf({"root", "--scope", "links:read", "--scope", "links:edit"});
    const std::string rootAll = keyOf({"root"});
    // The domain is given in mixed case; key list is expected to show it in lowercase.
    const std::string later = keyOf({"alice", "--domain", "Other.Example", "--expires", "2999-01-01"});
    Start();

    const auto made = Api("POST", "/api/v1/links", maker, R"({"url":"https://example.com/a","alias":"alices"})");
    ASSERT_EQ(made.status, 201) << made.body;
    // Each refusal row names its code, and for scope_missing also the scope that was missing. The
    // rootAll PATCH sets tag "x", which reader then reads back. The key bound to other.example is
    // refused here with domain_not_allowed.
    const struct {
        std::string method, target, key;
        std::optional<std::string> body;
        int status;
        std::string code, scope;
    } cases[] = {
        {"POST", "/api/v1/links", reader, R"({"url":"https://example.com/r"})", 403, "scope_missing", "links:create"},
        {"PATCH", "/api/v1/links/alices", maker, R"({"tags":["x"]})", 403, "scope_missing", "links:edit"},
        {"DELETE", "/api/v1/links/alices", reader, {}, 403, "scope_missing", "links:edit"},
        {"GET", "/api/v1/links/export", rootUser, {}, 403, "scope_missing", "admin"},
        {"PATCH", "/api/v1/links/alices", rootUser, R"({"tags":["x"]})", 404, "link_not_found", ""},
        {"PATCH", "/api/v1/links/alices", rootAll, R"({"tags":["x"]})", 200, "", ""},
        {"GET", "/api/v1/links/alices", reader, {}, 200, "", ""},
        {"GET", "/api/v1/links", later, {}, 403, "domain_not_allowed", ""},
    };
    for (const auto &c : cases) {
        const auto reply = Api(c.method, c.target, c.key, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << reply.body;
        if (!c.code.empty()) {
            const json body = json::parse(reply.body);
            EXPECT_EQ(body["code"], c.code) << c.method << " " << c.target;
            if (!c.scope.empty()) {
                EXPECT_EQ(body["scope"], c.scope);
            }
        }
    }
    EXPECT_EQ(json::parse(Api("GET", "/api/v1/links/alices", reader).body)["tags"], json::array({"x"}));

    const auto keys = Command({"key", "list"});
    ASSERT_EQ(keys.exitCode, 0) << keys.err;
    // A key list line holds tab-separated fields: ID, name, owner, scopes, domain and end. reader
    // has no domain or end, so "any" and "never" are printed.
    const std::regex readerLine("\\treader\\t[^\\t]+\\tlinks:read\\tany\\tnever\\n");
    EXPECT_TRUE(std::regex_search(keys.out, readerLine)) << keys.out;
    EXPECT_NE(keys.out.find("\troot\troot\t"), std::string::npos);
    // A key made with no --scope shows its scopes as "all".
    EXPECT_NE(keys.out.find("\tall\tany\tnever\n"), std::string::npos) << keys.out;
    // A date-only --expires is shown as midnight UTC of that day.
    EXPECT_NE(keys.out.find("\tother.example\t2999-01-01T00:00:00Z\n"), std::string::npos) << keys.out;

    // A key past its end: put one in the store as if made long ago, as no command makes one.
    {
        // The test writes directly to the store while the service keeps running, setting reader's
        // end to a time already past, because the command refuses such dates.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
        const std::string sql = "UPDATE api_keys SET expires_at = 1000 WHERE name = 'reader'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const auto expired = Api("GET", "/api/v1/links", reader);
    // A key that has expired gets the same 401 and code as an unknown key, not a code of its own.
    EXPECT_EQ(expired.status, 401) << expired.body;
    EXPECT_EQ(json::parse(expired.body)["code"], "unauthorized");
    EXPECT_EQ(Api("GET", "/api/v1/links", maker).status, 200) << "a key whose end is ahead still works";

    const struct {
        std::vector<std::string> args;
        std::string says;
    } refused[] = {
        {{"key", "create", "alice", "--scope", "links:write"}, "no scope named links:write"},
        {{"key", "create", "alice", "--scope", ","}, "at least one"},
        {{"key", "create", "alice", "--scope", "admin"}, "no admin"},
        {{"key", "create", "alice", "--expires", "2001-01-01"}, "in the past"},
        {{"key", "create", "alice", "--expires", "soon"}, "--expires wants"},
        {{"key", "create", "alice", "--domain", "a b"}, "--domain wants"},
        {{"key", "list", "--scope", "admin"}, "usage"},
    };
    // Every row must exit with a nonzero code, whatever its value, and standard error must contain
    // the given fragment.
    for (const auto &c : refused) {
        const auto run = Command(c.args);
        EXPECT_NE(run.exitCode, 0) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// An admin's key makes a thousand links in a row from one address, an account's key its quota,
// while an anonymous visitor at the same address is still held to the address's limit.
TEST_F(SignIn, AnAdminsKeyIsNotHeldToTheAddressesLimit)
{
    AddUser("root", "root-password-333", true);
    AddUser("alice", "alice-password-1");
    const std::string root = NewKey("root"), alice = NewKey("alice");
    // The address limit is taken from X-Forwarded-For. Accounts get 1 link a minute with a burst
    // of 20. Nothing else is refilled during the test, so alice's count is exact.
    Start({"--trust-forwarded-for", "--account-links-per-minute", "1", "--account-links-burst", "20"});
    const std::string from = "X-Forwarded-For: 198.51.100.9";
    int made = 0;
    // All 1000 admin requests come from one forwarded address. The loop stops at the first refusal
    // so that a failure is reported once, not 1000 times.
    for (int i = 0; i < 1000; ++i) {
        const auto reply = Ask("POST", "/api/v1/links",
                               {"Content-Type: application/json", "Authorization: Bearer " + root, from},
                               R"({"url":"https://example.com/)" + std::to_string(i) + "\"}");
        made += reply.status == 201;
        if (reply.status != 201) {
            ADD_FAILURE() << i << ": " << reply.status << " " << reply.body;
            break;
        }
    }
    EXPECT_EQ(made, 1000);

    // alice's requests carry no forwarded address, so only her account's burst of 20 applies. The
    // 21st request must get 429 together with a Retry-After header.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Api("POST", "/api/v1/links", alice, R"({"url":"https://example.com/a)" + std::to_string(i) + "\"}")
                      .status,
                  201)
            << i;
    const auto held = Api("POST", "/api/v1/links", alice, R"({"url":"https://example.com/a-more"})");
    EXPECT_EQ(held.status, 429) << held.body;
    EXPECT_FALSE(held.header("Retry-After").empty());

    int visitorMade = 0;
    KurzoTest::HttpReply last;
    // The visitor uses the same forwarded address as the admin key. The loop stops at the first
    // 429 and counts each 200 along the way. The expected count of 10 shows that the admin's 1000
    // links did not spend the address's allowance.
    for (int i = 0; i < 20 && last.status != 429; ++i) {
        last = Ask("GET", "/new?url=https%3A%2F%2Fexample.com%2Fv" + std::to_string(i), {from});
        visitorMade += last.status == 200;
    }
    EXPECT_EQ(last.status, 429);
    EXPECT_EQ(visitorMade, 10) << "the address's burst, untouched by the keys' thousand";
    EXPECT_FALSE(last.header("Retry-After").empty());
}

TEST_F(SignIn, SignsInWithACookieOfItsOwnAndOutWithTheFormsToken)
{
    AddUser("alice", "alice-password-1");
    // With the public scheme set to https, the session cookie is expected to carry Secure.
    Start({"--public-scheme", "https"});
    KurzoTest::HttpReply wrongPassword, noSuchName;
    EXPECT_EQ(SignInAs("alice", "not-her-password", &wrongPassword), "");
    EXPECT_EQ(SignInAs("nobody", "alice-password-1", &noSuchName), "");
    EXPECT_EQ(wrongPassword.status, 401);
    EXPECT_EQ(noSuchName.status, 401);
    EXPECT_NE(wrongPassword.body.find("账户名或密码不正确"), std::string::npos);
    // Equal offsets of the refusal text in both replies show that the two pages agree up to that
    // message.
    EXPECT_EQ(wrongPassword.body.find("账户名或密码不正确"), noSuchName.body.find("账户名或密码不正确"))
        << "the refusal never tells which part was wrong";

    // Without the form's token nobody is signed in, even with the right password.
    const auto forged = Ask("POST", "/login", {"Cookie: kurzo_form=kf_planted"}, "csrf=00&name=alice&password=alice-password-1");
    // Both the planted cookie and the token are ones the service never issued, so the request is
    // refused and no session cookie is set.
    EXPECT_EQ(forged.status, 403);
    EXPECT_EQ(CookieOf(forged, "kurzo_session"), "");
    const auto cookieless = Ask("POST", "/login", {}, "csrf=00&name=alice&password=alice-password-1");
    // A POST without a form cookie is redirected to a new form instead of being refused, and still
    // no session is made.
    EXPECT_EQ(cookieless.status, 303) << "to a fresh form";
    EXPECT_EQ(CookieOf(cookieless, "kurzo_session"), "");

    const std::string first = SignInAs("alice", "alice-password-1");
    const std::string second = SignInAs("alice", "alice-password-1");
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second) << "a new token at every sign-in";
    KurzoTest::HttpReply signedIn;
    SignInAs("alice", "alice-password-1", &signedIn);
    const std::string line = SetCookieLine(signedIn, "kurzo_session");
    // Max-Age=1209600 is 14 days of 86400 seconds each.
    for (const char *attribute : {"HttpOnly", "SameSite=Lax", "Path=/", "Secure", "Max-Age=1209600"})
        EXPECT_NE(line.find(attribute), std::string::npos) << attribute << " in " << line;
    EXPECT_EQ(signedIn.header("Location"), "/");

    const auto home = Ask("GET", "/", {"Cookie: kurzo_session=" + first});
    EXPECT_NE(home.body.find("signed-in-name\">alice<"), std::string::npos);
    const std::string formToken = FormToken(home.body);
    ASSERT_FALSE(formToken.empty());
    // First an all-zero token, then the token from the second session's page. Both are refused,
    // which shows that a form token belongs to one session.
    EXPECT_EQ(Ask("POST", "/logout", {"Cookie: kurzo_session=" + first}, "csrf=" + std::string(64, '0')).status, 403);
    EXPECT_EQ(Ask("POST", "/logout", {"Cookie: kurzo_session=" + first}, "csrf=" + FormToken(
        Ask("GET", "/", {"Cookie: kurzo_session=" + second}).body)).status, 403) << "another session's token";
    const auto out = Ask("POST", "/logout", {"Cookie: kurzo_session=" + first}, "csrf=" + formToken);
    EXPECT_EQ(out.status, 303);
    // Signing out answers with a session cookie whose Max-Age is 0, so the browser drops it.
    EXPECT_NE(SetCookieLine(out, "kurzo_session").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(Ask("GET", "/", {"Cookie: kurzo_session=" + first}).body.find("signed-in-name"), std::string::npos);
    EXPECT_NE(Ask("GET", "/", {"Cookie: kurzo_session=" + second}).body.find("signed-in-name"), std::string::npos)
        << "signing out ends that session only";
}

// With the accounts' tables out of reach (moved aside behind the service's back), a key and a
// session are neither refused nor sent to sign in: the answer is "try later", and once the
// tables are back they work as before.
TEST_F(SignIn, AnAccountsReadThatFailsIsNoRefusal)
{
    AddUser("alice", "alice-password-1");
    const std::string key = NewKey("alice");
    Start();
    const std::string session = SignInAs("alice", "alice-password-1");
    ASSERT_FALSE(session.empty());
    const std::vector<std::string> cookie{"Cookie: kurzo_session=" + session};
    ASSERT_EQ(Api("GET", "/api/v1/links", key).status, 200);
    ASSERT_EQ(Ask("GET", "/links", cookie).status, 200);

    // The unique_ptr closes the connection on every path out of the test, ASSERT failures
    // included.
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    // The rename may have to wait for a lock held by the running service; the busy timeout lets it
    // wait up to 10 seconds instead of failing at once.
    sqlite3_busy_timeout(db.get(), 10'000);
    const auto exec = [&](const char *Sql) { return sqlite3_exec(db.get(), Sql, nullptr, nullptr, nullptr); };
    // Renaming the sessions and key tables makes every account lookup fail while the rest of the
    // store stays in place.
    ASSERT_EQ(exec("ALTER TABLE sessions RENAME TO sessions_away; ALTER TABLE api_keys RENAME TO api_keys_away"),
              SQLITE_OK);
    const auto api = Api("GET", "/api/v1/links", key);
    EXPECT_EQ(api.status, 503);
    EXPECT_EQ(json::parse(api.body, nullptr, false).value("code", ""), "store_unavailable") << api.body;
    EXPECT_EQ(Api("POST", "/api/v1/links", key, R"({"url":"https://example.com/while-down"})").status, 503);
    for (const char *page : {"/links", "/"}) {
        const auto reply = Ask("GET", page, cookie);
        EXPECT_EQ(reply.status, 503) << page;
        // A 503 without a Location header means the session is neither refused nor sent to the
        // sign-in page.
        EXPECT_EQ(reply.header("Location"), "") << page << ": not sent to sign in";
    }

    // Putting the tables back without restarting the service must let the same key and session
    // work again.
    ASSERT_EQ(exec("ALTER TABLE sessions_away RENAME TO sessions; ALTER TABLE api_keys_away RENAME TO api_keys"),
              SQLITE_OK);
    EXPECT_EQ(Api("GET", "/api/v1/links", key).status, 200);
    EXPECT_EQ(Ask("GET", "/links", cookie).status, 200);
}

TEST_F(SignIn, GoesOnOnlyToAPathOfThisSite)
{
    AddUser("alice", "alice-password-1");
    Start();
    // The percent-encoded next is decoded and echoed into the form's hidden field.
    EXPECT_NE(Ask("GET", "/login?next=%2Flinks%3Fq%3Dx").body.find("name=\"next\" value=\"/links?q=x\""),
              std::string::npos);
    // Only a single-slash path on this site is kept. "//evil.example/x" (from %2F%2F), an absolute
    // URL, "/\evil.example" (from %5C), a CR LF followed by a header, and an empty next all lead
    // to "/".
    const struct {
        const char *next, *location;
    } cases[] = {
        {"%2Flinks%3Fq%3Dx", "/links?q=x"},
        {"%2F%2Fevil.example%2Fx", "/"},
        {"https%3A%2F%2Fevil.example%2F", "/"},
        {"%2F%5Cevil.example", "/"},
        {"%2Flinks%0D%0ASet-Cookie%3A%20x%3D1", "/"},
        {"", "/"},
    };
    for (const auto &c : cases) {
        KurzoTest::HttpReply reply;
        // Each sign-in must succeed, so Location is the only thing that varies between rows.
        EXPECT_NE(SignInAs("alice", "alice-password-1", &reply, "", std::string("&next=") + c.next), "") << c.next;
        EXPECT_EQ(reply.header("Location"), c.location) << c.next;
    }
}

// One token a minute: none comes back within the test, so the count is exact.
TEST_F(SignIn, AttemptsAreSlowedPerAddressAndPerAccount)
{
    AddUser("alice", "alice-password-1");
    // One attempt a minute with a burst of 3, counted both per address and per name. No token
    // comes back during the test.
    Start({"--trust-forwarded-for", "--sign-ins-per-minute", "1", "--sign-ins-burst", "3"});
    const struct {
        const char *what;
        std::function<std::pair<std::string, std::string>(int)> nameAndAddress;
    } cases[] = {
        {"one address, many names", [](int I) { return std::make_pair("guess" + std::to_string(I), std::string("10.0.0.1")); }},
        {"one name, many addresses", [](int I) { return std::make_pair(std::string("alice"), "10.0.1." + std::to_string(I)); }},
    };
    for (const auto &c : cases) {
        KurzoTest::HttpReply reply;
        for (int i = 0; i < 3; ++i) {
            const auto [name, address] = c.nameAndAddress(i);
            SignInAs(name, "wrong-password-" + std::to_string(i), &reply, address);
            EXPECT_EQ(reply.status, 401) << c.what << " " << i;
        }
        // The fourth attempt is refused with 429 before the password is checked. In the first row
        // the name guess3 does not even exist, and in the second the right password gets the same
        // answer.
        const auto [name, address] = c.nameAndAddress(3);
        EXPECT_EQ(SignInAs(name, "alice-password-1", &reply, address), "") << c.what << ": the right password waits too";
        EXPECT_EQ(reply.status, 429) << c.what;
        EXPECT_FALSE(reply.header("Retry-After").empty()) << c.what;
    }
    // Each limit is its own: a new address and a new name are checked at once.
    KurzoTest::HttpReply fresh;
    SignInAs("carol", "wrong-password", &fresh, "10.0.3.1");
    EXPECT_EQ(fresh.status, 401);
}

// Wrong passwords from 64 addresses at once against one account, its per-name limit lifted so
// that every attempt reaches the password queue: another account's right password still signs
// in (by outcome, whatever the time), and the attacked one is told to wait, never a 503.
TEST_F(SignIn, AFloodOfWrongPasswordsAgainstOneAccountCostsOnlyThatAccount)
{
    AddUser("xavier", "xavier-password-1");
    AddUser("yvonne", "yvonne-password-1");
    // The per-address and per-name limits are set high enough that no request is stopped by them,
    // so every attempt reaches the password check.
    Start({"--trust-forwarded-for", "--sign-ins-per-minute", "1000000", "--sign-ins-burst", "1000000"});
    const auto form = Ask("GET", "/login");
    const std::string cookie = "Cookie: kurzo_form=" + CookieOf(form, "kurzo_form");
    const std::string token = FormToken(form.body);
    // The 64 threads append their replies to one vector under this mutex. All 128 posts share the
    // single form cookie and token fetched above.
    std::mutex lock;
    std::vector<KurzoTest::HttpReply> flooded;
    std::vector<std::thread> flood;
    for (int address = 0; address < 64; ++address)
        flood.emplace_back([&, address] {
            for (int i = 0; i < 2; ++i) {
                KurzoTest::HttpCall call;
                call.method = "POST";
                call.headers = {cookie, "X-Forwarded-For: 10.1.0." + std::to_string(address)};
                call.body = "csrf=" + token + "&name=xavier&password=wrong-guess-" + std::to_string(i);
                auto reply = KurzoTest::HttpExchange(child_->port(), "/login", call);
                std::lock_guard guard(lock);
                flooded.push_back(std::move(reply));
            }
        });
    KurzoTest::HttpReply spared;
    // yvonne signs in from another address while the flood is running. Only the outcome is
    // checked, not how long it took.
    EXPECT_NE(SignInAs("yvonne", "yvonne-password-1", &spared, "10.2.0.1"), "") << spared.status;
    for (auto &thread : flood)
        thread.join();
    // Each of the 64 threads sends 2 posts, which makes 128 replies.
    ASSERT_EQ(flooded.size(), 128u);
    for (const auto &reply : flooded) {
        EXPECT_TRUE(reply.status == 401 || reply.status == 429) << reply.status << " " << reply.failure;
        if (reply.status == 429) {
            EXPECT_FALSE(reply.header("Retry-After").empty());
            EXPECT_NE(reply.body.find("秒后再试"), std::string::npos);
        }
    }
    // After the threads have been joined, xavier's right password must succeed from a fresh
    // address.
    EXPECT_NE(SignInAs("xavier", "xavier-password-1", nullptr, "10.2.0.2"), "") << "once the flood is over";
}

TEST_F(SignIn, WithoutAnonymousLinksOnlyTheSignedInMakeLinksAndOwnThem)
{
    AddUser("alice", "alice-password-1");
    const std::string key = NewKey("alice");
    Start({"--no-anonymous-links"});
    const auto home = Ask("GET", "/");
    EXPECT_NE(home.body.find("href=\"/login\""), std::string::npos);
    // The home page offers a link to sign in and no url field for anyone who is not signed in.
    EXPECT_EQ(home.body.find("name=\"url\""), std::string::npos);
    EXPECT_EQ(Ask("POST", "/new", {}, "url=https://example.com/anon").status, 403);

    const std::string session = SignInAs("alice", "alice-password-1");
    ASSERT_FALSE(session.empty());
    const std::string token = FormToken(Ask("GET", "/", {"Cookie: kurzo_session=" + session}).body);
    // A signed-in session with a token that is not its own is still refused.
    EXPECT_EQ(Ask("POST", "/new", {"Cookie: kurzo_session=" + session}, "url=https://example.com/forged&csrf=" +
                                                                             std::string(64, 'a')).status, 403);
    const auto made = Ask("POST", "/new", {"Cookie: kurzo_session=" + session}, "url=https://example.com/mine&csrf=" + token);
    EXPECT_EQ(made.status, 200) << made.body;
    // The link made through the signed-in form must appear among those listed for alice's key,
    // which shows the link belongs to her.
    const auto mine = json::parse(Api("GET", "/api/v1/links", key).body)["links"];
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["longUrl"], "https://example.com/mine");
}

TEST_F(SignIn, NoSecretIsWrittenAnywhere)
{
    AddUser("alice", "alice-password-1");
    AddUser("root", "root-password-333", true);
    const std::string key = NewKey("alice");
    Start();
    ASSERT_EQ(Api("POST", "/api/v1/links", key, R"({"url":"https://example.com/k","password":"link-password-9"})").status,
              201);
    // The link's own password is added to the secrets as well, so it must not be written out
    // either.
    secrets_.push_back("link-password-9");
    const std::string session = SignInAs("alice", "alice-password-1");
    ASSERT_FALSE(session.empty());
    // A wrong password is recorded as a secret too, so a failed attempt must not leave it in the
    // log.
    SignInAs("root", "wrong-root-password");
    secrets_.push_back("wrong-root-password");
    // A secret put into the query string by a careless client is not logged either.
    Ask("GET", "/login?password=query-password-7");
    secrets_.push_back("query-password-7");
    const std::string token = FormToken(Ask("GET", "/", {"Cookie: kurzo_session=" + session}).body);
    Ask("POST", "/logout", {"Cookie: kurzo_session=" + session}, "csrf=" + token);
    // Stopping with SIGTERM must give exit code 0. Only after this are the database, its WAL file
    // and the log read.
    ASSERT_EQ(child_->stop(SIGTERM), 0);

    std::string everything = child_->errorText();
    // The service's standard error, the database, its WAL file and the request log are searched
    // together as one text.
    for (const char *file : {"links.sqlite3", "links.sqlite3-wal", "requests.log"})
        everything += ReadFile(dir_.path() / file);
    // Requires the log to contain the sign-in request, so that an empty or unread log cannot pass
    // the check below.
    ASSERT_NE(everything.find("POST /login"), std::string::npos) << "the log was read";
    // A failure prints only the secret's length, so the test output does not itself show the
    // secret.
    for (const auto &secret : secrets_)
        EXPECT_EQ(everything.find(secret), std::string::npos) << "a secret of " << secret.size() << " bytes was written";
}

} // namespace
