// The account pages over kurzo-share as a child process: /account (a new
// password with the old one asked, keys made and revoked, sessions listed and
// ended), the second factor from set-up to sign-in, refused when wrong or used
// twice, turned off from the page and from the command line, and the admin's
// /admin/accounts (add, disable, enable, reset a password, remove). The codes
// are computed here with liboath from the secret the page shows.

#include "LoopbackHttp.h"
#include "RunProgram.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <liboath/oath.h>

#include <array>
#include <ctime>
#include <regex>

namespace {

// Scans the reply's headers for a Set-Cookie line, matched only in the two spellings shown, that
// sets Name, and returns the text between "Name=" and the first ';'. For "kurzo_session=abc;
// Path=/" that is substr(14, 17 - 13 - 1 = 3), giving "abc". With no ';' the count wraps to a huge
// value and substr takes the rest. An absent cookie gives an empty string, which the tests read as
// "no cookie set".
std::string CookieOf(const KurzoTest::HttpReply &Reply, const std::string &Name)
{
    for (const auto &[name, value] : Reply.headers)
        if ((name == "Set-Cookie" || name == "set-cookie") && value.starts_with(Name + "="))
            return value.substr(Name.size() + 1, value.find(';') - Name.size() - 1);
    return {};
}

// Returns the first capture group of the first match anywhere in Page, or an empty string when
// nothing matches. Every caller's pattern therefore needs exactly one group that matters.
std::string Match(const std::string &Page, const std::string &Pattern)
{
    std::smatch found;
    const std::regex pattern(Pattern);
    return std::regex_search(Page, found, pattern) ? found[1].str() : std::string();
}

// The hidden csrf field that each form carries. Its value must be lowercase hex to match, so an
// absent field yields an empty token.
std::string FormToken(const std::string &Page)
{
    return Match(Page, "name=\"csrf\" value=\"([0-9a-f]+)\"");
}

// The code of the authenticator for Base32 at Now plus Offset seconds.
std::string CodeAt(const std::string &Base32, long long Offset)
{
    // oath_base32_decode allocates the decoded secret, and it is released with std::free below. It
    // stays null when decoding fails, and the code is then left empty.
    char *secret = nullptr;
    size_t length = 0;
    EXPECT_EQ(oath_base32_decode(Base32.data(), Base32.size(), &secret, &length), OATH_OK) << Base32;
    // Six digits plus the terminator. Zero-filled so that a failed decode or generation still
    // returns a valid, empty string.
    std::array<char, 7> code{};
    if (secret) {
        // Uses a 30-second step counted from time 0 and six digits. An Offset of 30 therefore
        // gives the next step's code rather than the current one.
        EXPECT_EQ(oath_totp_generate(secret, length, std::time(nullptr) + Offset, 30, 0, 6, code.data()), OATH_OK);
    }
    std::free(secret);
    return code.data();
}

// Each test gets a fresh temporary directory, so its own database. Accounts and keys are made
// through the command line before Start, and the child then serves that same file.
class AccountPages : public ::testing::Test {
protected:
    // liboath needs oath_init before any decode or generate call. It is done once for the whole
    // suite.
    static void SetUpTestSuite() { oath_init(); }

    std::string Db() const { return (dir_.path() / "links.sqlite3").string(); }

    // Puts the program path first and appends --db, so every command works on the same database as
    // the child. Input, when given, is fed to the program's standard input.
    KurzoTest::ProgramResult Command(std::vector<std::string> Args, std::optional<std::string> Input = std::nullopt)
    {
        Args.insert(Args.begin(), KURZO_SHARE);
        Args.insert(Args.end(), {"--db", Db()});
        return KurzoTest::RunProgram(Args, {}, Input);
    }

    // The password goes in on standard input, ended by a newline. The ASSERT returns only from
    // this helper, so a failed add does not stop the calling test by itself.
    void AddUser(const std::string &Name, const std::string &Password, bool Admin = false)
    {
        std::vector<std::string> args{"user", "add", Name};
        if (Admin)
            args.push_back("--admin");
        const auto made = Command(args, Password + "\n");
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    void Start()
    {
        // The tests sign in often: the attempts' limit is another test's.
        child_ = std::make_unique<KurzoTest::ShareChild>(
            KURZO_SHARE, std::vector<std::string>{"--db", Db(), "--sign-ins-per-minute", "1000", "--sign-ins-burst", "1000"});
        // A child that never listens would make every later Ask fail. The ASSERT stops only Start,
        // and the test still runs on.
        ASSERT_TRUE(child_->listening());
    }

    // Each call is a separate exchange with the child's port. A non-empty failure means the
    // exchange itself broke, as distinct from an HTTP error status, which is returned for the
    // caller to check.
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

    // The first step of signing in: the reply to the name and password, and the form's cookie and token.
    struct Step {
        // The reply to the name and password. On 200 it is the code form, whose pending field Code
        // reads next.
        KurzoTest::HttpReply reply;
        std::string formCookie, formToken;
    };
    // Fetches /login first, because the POST is accepted only with the form cookie and token that
    // page hands out. The fields are pasted in without URL-encoding, so names and passwords here
    // must not contain '&', '=' or '%'.
    Step Password(const std::string &Name, const std::string &Secret)
    {
        const auto form = Ask("GET", "/login");
        // Built with an empty reply so that the cookie and token can be used in the POST just
        // below.
        Step step{{}, CookieOf(form, "kurzo_form"), FormToken(form.body)};
        step.reply = Ask("POST", "/login", {"Cookie: kurzo_form=" + step.formCookie},
                         "csrf=" + step.formToken + "&name=" + Name + "&password=" + Secret);
        return step;
    }
    // The session cookie of a sign-in without a second factor, or empty.
    std::string SignInAs(const std::string &Name, const std::string &Secret)
    {
        const Step step = Password(Name, Secret);
        // Only a 303 means signed in. A 200 is the code form of an account with a second factor,
        // and it yields an empty session here.
        return step.reply.status == 303 ? CookieOf(step.reply, "kurzo_session") : std::string();
    }
    // Posts a code for the sign-in waiting since First. The pending value is scraped from
    // First.reply.body, while the cookie and token stay those of the first step. A caller carrying
    // on after a refusal must therefore copy the latest reply body into First.
    KurzoTest::HttpReply Code(const Step &First, const std::string &Code)
    {
        const std::string pending = Match(First.reply.body, "name=\"pending\" value=\"([^\"]+)\"");
        EXPECT_FALSE(pending.empty()) << First.reply.body;
        return Ask("POST", "/login", {"Cookie: kurzo_form=" + First.formCookie},
                   "csrf=" + First.formToken + "&pending=" + pending + "&code=" + Code);
    }

    KurzoTest::HttpReply Page(const std::string &Session, const std::string &Path = "/account")
    {
        return Ask("GET", Path, {"Cookie: kurzo_session=" + Session});
    }
    // A form of the page at From posted with its own token.
    KurzoTest::HttpReply Post(const std::string &Session, const std::string &Path, const std::string &Fields,
                              const std::string &From = "/account")
    {
        // The token is read fresh from the page at From on every post. Admin forms pass
        // /admin/accounts, because they are posted from there.
        const std::string token = FormToken(Page(Session, From).body);
        EXPECT_FALSE(token.empty());
        // With no fields the body is just the token, which the 2FA start and session-ending forms
        // rely on.
        return Ask("POST", Path, {"Cookie: kurzo_session=" + Session}, "csrf=" + token + (Fields.empty() ? "" : "&") + Fields);
    }
    // Signed out, /account redirects with 303 (see the first test), so only a live session gets
    // 200.
    bool SignedIn(const std::string &Session) { return Page(Session).status == 200; }

    struct SecondFactor {
        std::string secret;                 // base32
        std::string confirmedWith;          // the code that switched it on
        std::vector<std::string> recovery;
    };
    // Sets up the second factor of Session's account.
    SecondFactor TurnOn(const std::string &Session)
    {
        // Starting the set-up takes no fields beyond the token. The page then shows the secret, an
        // otpauth link and an SVG QR code.
        const auto setup = Post(Session, "/account/2fa/start", "");
        EXPECT_EQ(setup.status, 200);
        const std::string secret = Match(setup.body, "id=\"totp-secret\" type=\"text\" readonly value=\"([A-Z2-7]+)\"");
        // 32 base32 characters carry 160 bits, which is 20 bytes.
        EXPECT_EQ(secret.size(), 32u) << "20 bytes in base32";
        EXPECT_NE(setup.body.find("otpauth://totp/"), std::string::npos);
        EXPECT_NE(setup.body.find("<svg"), std::string::npos) << "the QR code";
        // The current step's code. Confirming with it also makes this exact code one that a later
        // sign-in must refuse.
        const std::string code = CodeAt(secret, 0);
        const auto done = Post(Session, "/account/2fa/confirm", "code=" + code);
        EXPECT_EQ(done.status, 200) << done.body;
        std::vector<std::string> codes;
        // The recovery codes are read from the text of the element with that id. The regex then
        // picks out each code of the form xxxxx-xxxxx.
        const std::string list = Match(done.body, "id=\"recovery-codes\"[^>]*>([^<]*)<");
        std::regex one("[a-z2-7]{5}-[a-z2-7]{5}");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), one); it != std::sregex_iterator(); ++it)
            codes.push_back(it->str());
        return {secret, code, codes};
    }

    // Declared before child_, so it is destroyed after it. The child is therefore stopped before
    // its directory and database are deleted.
    KurzoTest::TempDir dir_;
    std::unique_ptr<KurzoTest::ShareChild> child_;
};

TEST_F(AccountPages, OnlyTheSessionsOwnFormsFromThisSiteChangeAnything)
{
    AddUser("alice", "alice-password-1");
    // The command prints the new key on its first line. The second case below sends that line as a
    // bearer token.
    const auto key = Command({"key", "create", "alice"});
    ASSERT_EQ(key.exitCode, 0);
    Start();
    const std::string session = SignInAs("alice", "alice-password-1");
    ASSERT_FALSE(session.empty());
    const std::string token = FormToken(Page(session).body);
    const std::string cookie = "Cookie: kurzo_session=" + session;
    // Expected outcomes per request. A bearer key does not open the account page. An all-zero
    // token, no token, a cross-site fetch header or a foreign Origin each get 403. A GET on a form
    // path gets 405, an unknown form path gets 404, and a non-admin sees 404 on the admin pages.
    // Signed out, the user is sent to /login with the page encoded in next.
    const struct {
        std::string method, path;
        std::vector<std::string> headers;
        std::string body;
        int status;
        std::string location;
    } cases[] = {
        {"GET", "/account", {}, "", 303, "/login?next=%2Faccount"},
        {"GET", "/account", {"Authorization: Bearer " + key.out.substr(0, key.out.find('\n'))}, "", 303,
         "/login?next=%2Faccount"},
        {"POST", "/account/keys", {cookie}, "csrf=" + std::string(64, '0') + "&name=forged", 403, ""},
        {"POST", "/account/keys", {cookie}, "name=forged", 403, ""},
        {"POST", "/account/keys", {cookie, "Sec-Fetch-Site: cross-site"}, "csrf=" + token + "&name=forged", 403, ""},
        {"POST", "/account/keys", {cookie, "Origin: http://evil.example"}, "csrf=" + token + "&name=forged", 403, ""},
        {"GET", "/account/keys", {cookie}, "", 405, ""},
        {"POST", "/account/nothing", {cookie}, "csrf=" + token, 404, ""},
        {"GET", "/admin/accounts", {cookie}, "", 404, ""},
        {"POST", "/admin/accounts/add", {cookie}, "csrf=" + token + "&name=mallory&password=mallory-pass", 404, ""},
        {"GET", "/admin/accounts", {}, "", 303, "/login?next=%2Fadmin%2Faccounts"},
    };
    for (const auto &c : cases) {
        // An empty body in the table means no body at all, not an empty one.
        const auto reply = Ask(c.method, c.path, c.headers, c.body.empty() ? std::nullopt : std::optional(c.body));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << " " << c.body;
        if (!c.location.empty()) {
            EXPECT_EQ(reply.header("Location"), c.location) << c.path;
        }
    }
    // None of the forged forms above may have made a key named "forged" on the account page.
    EXPECT_EQ(Page(session).body.find("forged"), std::string::npos) << "no key was made";
    // The admin add posted by a non-admin must not have created mallory; the command line's list
    // confirms this.
    EXPECT_EQ(Command({"user", "list"}).out.find("mallory"), std::string::npos);
}

TEST_F(AccountPages, ANewPasswordNeedsTheOldOneAndEndsEverySession)
{
    AddUser("alice", "alice-password-1");
    Start();
    const std::string session = SignInAs("alice", "alice-password-1");
    // A second session of the same account, which the change must end as well.
    const std::string other = SignInAs("alice", "alice-password-1");
    ASSERT_FALSE(session.empty());
    // Wrong old password gives 403, mismatched new passwords give 400, and a too-short new
    // password gives 400. Each comes with the message the page shows for it.
    const struct {
        std::string fields;
        int status;
        std::string said;
    } refused[] = {
        {"old=wrong-password&new=brand-new-pass&again=brand-new-pass", 403, "当前密码不正确"},
        {"old=alice-password-1&new=brand-new-pass&again=brand-new-typo", 400, "两次输入的新密码不一样"},
        {"old=alice-password-1&new=short&again=short", 400, "新密码须为 8 到 256 个字节"},
    };
    for (const auto &c : refused) {
        const auto reply = Post(session, "/account/password", c.fields);
        EXPECT_EQ(reply.status, c.status) << c.fields;
        EXPECT_NE(reply.body.find(c.said), std::string::npos) << c.fields;
    }
    // The refusals above must not have ended the session.
    ASSERT_TRUE(SignedIn(session)) << "a refused change leaves the session";
    const auto changed = Post(session, "/account/password", "old=alice-password-1&new=brand-new-pass&again=brand-new-pass");
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.body.find("密码已修改"), std::string::npos);
    // After the change neither session opens /account any more, so the user has to sign in again.
    EXPECT_FALSE(SignedIn(session));
    EXPECT_FALSE(SignedIn(other)) << "every session ends with the old password";
    // The old password no longer signs in, and the new one does.
    EXPECT_EQ(SignInAs("alice", "alice-password-1"), "");
    EXPECT_NE(SignInAs("alice", "brand-new-pass"), "");
}

TEST_F(AccountPages, AKeyIsShownOnceWorksAndStopsWhenRevoked)
{
    AddUser("alice", "alice-password-1");
    AddUser("bob", "bob-password-22");
    // A key of another account, made from the command line. It is used later to check that alice
    // cannot revoke it.
    const auto bobs = Command({"key", "create", "bob"});
    const std::string bobKey = bobs.out.substr(0, bobs.out.find('\n'));
    Start();
    const std::string session = SignInAs("alice", "alice-password-1");
    // The key's name is percent-encoded UTF-8 and appears decoded on the page (checked below). The
    // scope is links%3Aread, meaning links:read.
    const auto made = Post(session, "/account/keys", "name=%E6%B5%8F%E8%A7%88%E5%99%A8&scope=links%3Aread&expires=30");
    ASSERT_EQ(made.status, 200);
    // The new key is shown once in a read-only field and starts with kzk_.
    const std::string key = Match(made.body, "id=\"new-key\" type=\"text\" readonly value=\"(kzk_[^\"]+)\"");
    ASSERT_FALSE(key.empty()) << made.body;
    EXPECT_NE(made.body.find("data-copy=\"new-key\""), std::string::npos);
    const auto page = Page(session);
    EXPECT_NE(page.body.find("浏览器"), std::string::npos) << "listed by its name";
    EXPECT_EQ(page.body.find(key), std::string::npos) << "never shown again";
    EXPECT_EQ(Ask("GET", "/api/v1/links", {"Authorization: Bearer " + key}).status, 200);
    // Creating a link needs links:create, which this key lacks. The 403 body names the missing
    // scope.
    const auto outside = Ask("POST", "/api/v1/links", {"Authorization: Bearer " + key, "Content-Type: application/json"},
                             R"({"url":"https://example.com/x"})");
    EXPECT_EQ(outside.status, 403) << "the key reads only, as its form said";
    EXPECT_NE(outside.body.find("links:create"), std::string::npos) << outside.body;
    EXPECT_NE(page.body.find("到期"), std::string::npos) << "its end is listed";
    // Bad key forms, each refused with 400 and its own message: empty name, no scope, unknown
    // scope, an invalid domain, and a negative expiry.
    const struct {
        std::string fields, said;
    } badForms[] = {
        {"name=", "名字"},
        {"name=x", "请至少选择一项权限"},
        {"name=x&scope=links%3Afly", "没有这项权限"},
        {"name=x&scope=links%3Aread&domain=not%20a%20host", "域名无效"},
        {"name=x&scope=links%3Aread&expires=-3", "有效期无效"},
    };
    for (const auto &c : badForms) {
        const auto refused = Post(session, "/account/keys", c.fields);
        EXPECT_EQ(refused.status, 400) << c.fields;
        EXPECT_NE(refused.body.find(c.said), std::string::npos) << c.fields;
    }

    // The key id is taken from the page fetched right after creation. The bad forms above made no
    // keys, so it is alice's only key.
    const std::string id = Match(page.body, "id=\"key-([0-9]+)\"");
    // The command line lists keys as id, a tab, then the account name. This picks bob's id.
    const std::string bobId = Match(Command({"key", "list"}).out, "([0-9]+)\\tbob");
    ASSERT_FALSE(bobId.empty());
    // Revoking a key of another account answers 404 as if it did not exist, and bob's key keeps
    // working.
    EXPECT_EQ(Post(session, "/account/keys/revoke", "id=" + bobId).status, 404) << "another's key is no key here";
    EXPECT_EQ(Ask("GET", "/api/v1/links", {"Authorization: Bearer " + bobKey}).status, 200);
    const auto revoked = Post(session, "/account/keys/revoke", "id=" + id);
    // A successful revoke redirects back to /account with done=key-revoked. The key then gets 401
    // from the API.
    EXPECT_EQ(revoked.status, 303);
    EXPECT_EQ(revoked.header("Location"), "/account?done=key-revoked");
    EXPECT_EQ(Ask("GET", "/api/v1/links", {"Authorization: Bearer " + key}).status, 401);
}

TEST_F(AccountPages, SessionsAreListedAndEndedOneOthersOrAll)
{
    AddUser("alice", "alice-password-1");
    Start();
    const std::string mine = SignInAs("alice", "alice-password-1");
    const std::string second = SignInAs("alice", "alice-password-1");
    const auto page = Page(mine);
    // Each listed session has an end button whose id carries a 16-hex-digit handle.
    std::regex handles("id=\"end-([0-9a-f]{16})\"");
    std::vector<std::string> listed;
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), handles); it != std::sregex_iterator(); ++it)
        listed.push_back((*it)[1].str());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_NE(page.body.find("当前会话"), std::string::npos);
    // The one not marked current is the second's.
    const std::string current = Match(page.body, "id=\"current-session\"[^$]*?id=\"end-([0-9a-f]{16})\"");
    // Of the two handles, the one not marked current belongs to the second sign-in.
    const std::string theirs = listed[0] == current ? listed[1] : listed[0];
    EXPECT_EQ(Post(mine, "/account/sessions/end", "session=" + theirs).status, 303);
    EXPECT_FALSE(SignedIn(second));
    EXPECT_TRUE(SignedIn(mine));

    const std::string third = SignInAs("alice", "alice-password-1");
    // Ending the others redirects with done=others-ended and leaves this session alive.
    EXPECT_EQ(Post(mine, "/account/sessions/others", "").header("Location"), "/account?done=others-ended");
    EXPECT_FALSE(SignedIn(third));
    EXPECT_TRUE(SignedIn(mine));
    const auto all = Post(mine, "/account/sessions/all", "");
    EXPECT_EQ(all.status, 303);
    // Ending all sessions, its own included, clears the browser's cookie with Max-Age=0.
    EXPECT_NE(all.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_FALSE(SignedIn(mine));
}

TEST_F(AccountPages, TheSecondFactorIsAskedRefusedWhenWrongAndTurnedOff)
{
    AddUser("alice", "alice-password-1");
    Start();
    const std::string session = SignInAs("alice", "alice-password-1");
    const auto setup = Post(session, "/account/2fa/start", "");
    const std::string firstSecret = Match(setup.body, "id=\"totp-secret\" type=\"text\" readonly value=\"([A-Z2-7]+)\"");
    // A wrong confirmation answers 400 and shows the same secret again. The second factor stays
    // off, so the password alone still signs in.
    const auto wrong = Post(session, "/account/2fa/confirm", "code=000000");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_NE(wrong.body.find(firstSecret), std::string::npos) << "the same set-up is shown again";
    EXPECT_NE(SignInAs("alice", "alice-password-1"), "") << "not on before a code confirms it";

    const auto [secret, confirmedWith, recovery] = TurnOn(session);
    // Ten recovery codes are handed out, and the account page shows 10 left.
    ASSERT_EQ(recovery.size(), 10u);
    EXPECT_NE(Page(session).body.find("recovery-left\">10<"), std::string::npos);

    // The password alone now gets the code form and no session.
    Step first = Password("alice", "alice-password-1");
    // With a second factor the password step answers 200 with the code form and sets no session
    // cookie.
    EXPECT_EQ(first.reply.status, 200);
    EXPECT_EQ(CookieOf(first.reply, "kurzo_session"), "");
    EXPECT_NE(first.reply.body.find("两步验证"), std::string::npos);
    // Each of these is refused with 401: a wrong code, the code already used to confirm, an
    // unknown recovery code, and an empty code.
    const struct {
        std::string code;
        std::string why;
    } refused[] = {
        {"000000", "a wrong code"},
        {confirmedWith, "the code that confirmed the set-up, again"},
        {"zzzzz-zzzzz", "no recovery code of hers"},
        {"", "nothing"},
    };
    // Each reply's body replaces the first one's, so the next Code reads the pending value from
    // the latest form.
    for (const auto &c : refused) {
        const auto reply = Code(first, c.code);
        EXPECT_EQ(reply.status, 401) << c.why;
        EXPECT_EQ(CookieOf(reply, "kurzo_session"), "") << c.why;
        first.reply.body = reply.body; // the next try carries on the same waiting sign-in
    }
    // The next step's code, at offset 30, is accepted. It differs from the confirming code, which
    // was taken.
    const auto next = Code(first, CodeAt(secret, 30));
    EXPECT_EQ(next.status, 303) << "the next step's code is within the window";
    EXPECT_NE(CookieOf(next, "kurzo_session"), "");
    // The same code on the same waiting sign-in is refused, because that sign-in was spent by the
    // success.
    EXPECT_EQ(Code(first, CodeAt(secret, 30)).status, 401) << "a waiting sign-in is spent once used";

    // A recovery code works once, typed in any case.
    std::string upper = recovery[0];
    // Upper-casing the recovery code must not stop it from working.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Each of these two calls starts a new sign-in. The upper-case code succeeds, and the same
    // code again, in lower case, is refused.
    EXPECT_EQ(Code(Password("alice", "alice-password-1"), upper).status, 303);
    EXPECT_EQ(Code(Password("alice", "alice-password-1"), recovery[0]).status, 401);

    // Five wrong codes and the waiting sign-in is gone, the right one then refused too.
    Step tried = Password("alice", "alice-password-1");
    // After the fifth wrong code the waiting sign-in is gone, and the reply asks for the name and
    // password again.
    for (int i = 0; i < 5; ++i)
        tried.reply.body = Code(tried, "111111").body;
    EXPECT_NE(tried.reply.body.find("请重新输入账户名和密码"), std::string::npos);

    // Off from the page: a code is asked.
    const std::string now = CookieOf(Code(Password("alice", "alice-password-1"), recovery[1]), "kurzo_session");
    // Signing in with the second recovery code gives the session used to turn the factor off.
    ASSERT_FALSE(now.empty());
    // A wrong code cannot turn the second factor off, so the password still leads to the code
    // form.
    EXPECT_EQ(Post(now, "/account/2fa/off", "code=123456").status, 403);
    EXPECT_EQ(Password("alice", "alice-password-1").reply.status, 200) << "still on";
    // A recovery code works as the code that turns it off, redirecting with done=2fa-off.
    EXPECT_EQ(Post(now, "/account/2fa/off", "code=" + recovery[2]).header("Location"), "/account?done=2fa-off");
    EXPECT_NE(SignInAs("alice", "alice-password-1"), "");

    // On again, and off from the command line for a user who lost the phone.
    TurnOn(now);
    // Turned on again, the password alone once more gets the code form (200).
    EXPECT_EQ(Password("alice", "alice-password-1").reply.status, 200);
    const auto off = Command({"user", "2fa-off", "alice"});
    EXPECT_EQ(off.exitCode, 0) << off.err;
    // Turning off the factor of an unknown user exits with 1.
    EXPECT_EQ(Command({"user", "2fa-off", "nobody"}).exitCode, 1);
    EXPECT_NE(SignInAs("alice", "alice-password-1"), "") << "the password alone again";
}

TEST_F(AccountPages, AnAdminAddsDisablesResetsAndRemovesAccounts)
{
    // The only account, and an admin. The test works through root's session on the admin page.
    AddUser("root", "root-password-333", true);
    Start();
    const std::string root = SignInAs("root", "root-password-333");
    const std::string admin = "/admin/accounts";
    // Posts to /admin/accounts/What with a token read from the admin page itself.
    const auto post = [&](const std::string &What, const std::string &Fields) {
        return Post(root, admin + "/" + What, Fields, admin);
    };
    EXPECT_EQ(post("add", "name=carol&password=carol-pass-1").header("Location"), admin + "?done=added");
    // A taken name gets 409, a name with a space gets 400, and a too-short password gets 400.
    const struct {
        std::string fields;
        int status;
    } badAdds[] = {{"name=carol&password=another-pass", 409}, {"name=bad%20name&password=long-enough", 400},
                   {"name=dave&password=short", 400}};
    for (const auto &c : badAdds)
        EXPECT_EQ(post("add", c.fields).status, c.status) << c.fields;
    const std::string carol = SignInAs("carol", "carol-pass-1");
    ASSERT_FALSE(carol.empty());
    // carol makes a key through her own page, so disabling her can be checked against a key as
    // well as a session.
    const std::string key = Match(Post(carol, "/account/keys", "name=bot&scope=links%3Aread").body, "value=\"(kzk_[^\"]+)\"");
    ASSERT_FALSE(key.empty());
    EXPECT_NE(Page(root, admin).body.find("carol"), std::string::npos);

    // Disabling ends carol's session and stops her key, and enabling makes the key work again.
    EXPECT_EQ(post("disable", "name=carol").status, 303);
    EXPECT_FALSE(SignedIn(carol));
    EXPECT_EQ(Ask("GET", "/api/v1/links", {"Authorization: Bearer " + key}).status, 401) << "nor its keys";
    const Step refused = Password("carol", "carol-pass-1");
    EXPECT_EQ(refused.reply.status, 403);
    EXPECT_NE(refused.reply.body.find("已被停用"), std::string::npos);
    // Only the right password learns that the account is disabled (403); a wrong one gets the
    // usual 401.
    EXPECT_EQ(Password("carol", "wrong-password").reply.status, 401) << "told only to whoever knows the password";
    EXPECT_EQ(post("enable", "name=carol").status, 303);
    EXPECT_EQ(Ask("GET", "/api/v1/links", {"Authorization: Bearer " + key}).status, 200);

    // A reset password replaces the old one, which no longer signs in.
    EXPECT_EQ(post("password", "name=carol&password=reset-pass-22").status, 303);
    EXPECT_EQ(SignInAs("carol", "carol-pass-1"), "");
    EXPECT_NE(SignInAs("carol", "reset-pass-22"), "");
    // An admin cannot disable their own account (409), and removing an unknown name gives 404.
    EXPECT_EQ(post("disable", "name=root").status, 409) << "not oneself";
    EXPECT_EQ(post("remove", "name=nobody").status, 404);
    // Removing carol ends her sign-in and her key for good.
    EXPECT_EQ(post("remove", "name=carol").status, 303);
    EXPECT_EQ(SignInAs("carol", "reset-pass-22"), "");
    EXPECT_EQ(Ask("GET", "/api/v1/links", {"Authorization: Bearer " + key}).status, 401);
}

} // namespace
