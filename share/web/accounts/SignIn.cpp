#include "web/accounts/SignIn.h"
#include "request/TimeText.h"
#include "request/Trim.h"

#include "request/Html.h"
#include "request/ShareRequest.h"
#include "web/secrets/AccountSecrets.h"
#include "web/accounts/SignInPage.h"
#include "web/reply/WebPage.h"

#include <cctype>
#include <condition_variable>
#include <mutex>

namespace KurzoShare::Web {
namespace {

constexpr std::string_view WrongSignIn = "账户名或密码不正确。";
constexpr std::string_view CannotSignIn = "暂时无法登录，请稍后再试。";
constexpr std::string_view StaleForm = "这个表单已过期，请重新提交。";
constexpr std::string_view DisabledAccount = "这个账户已被停用，请联系管理员。";
constexpr std::size_t MaxSecretBytes = 128; // longer than any key or token made here
// Each check costs tens of milliseconds of one thread: a longer queue would only make
// people wait longer for a refusal, and the stop wait for all of them. Checks queue per
// name, so a flood against one name takes a few places and waits behind itself.
constexpr std::size_t MaxQueuedChecks = 16;
constexpr std::size_t MaxQueuedPerName = 4;

// The credentials of "Bearer KEY", scheme in any case; empty otherwise.
std::string_view BearerOf(std::string_view Authorization)
{
    constexpr std::string_view scheme = "bearer ";
    if (Authorization.size() <= scheme.size())
        return {};
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(Authorization[i])) != scheme[i])
            return {};
    return Trim(Authorization.substr(scheme.size()));
}

bool Plausible(std::string_view Secret, std::string_view Prefix)
{
    return Secret.size() <= MaxSecretBytes && Secret.size() > Prefix.size() && Secret.starts_with(Prefix);
}

// Where a sign-in may go on to: a path of this site only, never another host
// ("//host" and "/\\host" are other hosts to a browser) and nothing a header cannot carry.
std::string LocalNext(std::string_view Next)
{
    if (Next.size() > 2048 || !Next.starts_with('/') || Next.starts_with("//") || Next.starts_with("/\\"))
        return {};
    for (const unsigned char c : Next)
        if (c < 0x21 || c >= 0x7f || c == '\\')
            return {};
    return std::string(Next);
}

// A name's bucket stays while it still spends, whatever floods the table with other names:
// an attacker who could push it out would get the name's whole burst back.
RateLimit PerName(RateLimit Limit)
{
    Limit.whenFull = WhenFull::KeepSpent;
    return Limit;
}

std::string WaitText(long long Seconds)
{
    return "登录尝试太频繁了，请 " + std::to_string(Seconds) + " 秒后再试。";
}

Answer WaitAnswer(long long Seconds)
{
    Answer reply = PageAnswer(429, std::string());
    reply.headers.emplace_back("Retry-After", std::to_string(Seconds));
    return reply;
}

Viewer ViewerOfAccount(const Account &Who, std::string Csrf)
{
    return Viewer{Who.id, Who.name, Who.admin, std::move(Csrf)};
}

// An admin account's key has its powers only with the admin scope.
Viewer ViewerOfKey(const KeyHolder &Holder)
{
    Viewer who = ViewerOfAccount(Holder.account, {});
    who.scopes = KeyScopes::OfStored(Holder.grant.scopes);
    who.admin = who.admin && who.scopes.Has(Scope::Admin);
    who.domain = Holder.grant.domain;
    return who;
}

} // namespace

std::string_view CookieValue(std::string_view Header, std::string_view Name)
{
    while (!Header.empty()) {
        const auto end = Header.find(';');
        const std::string_view pair = Trim(Header.substr(0, end));
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == Name)
            return pair.substr(equals + 1);
        if (end == std::string_view::npos)
            break;
        Header.remove_prefix(end + 1);
    }
    return {};
}

// Waited for only by a sign-in of an unknown name that comes before it is
// made (within a second of the start), on the account store's thread.
struct SignIn::StandInHash {
    void Set(std::string Made)
    {
        {
            std::lock_guard guard(lock);
            hash = std::move(Made);
        }
        ready.notify_all();
    }
    std::string Get()
    {
        std::unique_lock guard(lock);
        ready.wait_for(guard, std::chrono::seconds(30), [this] { return hash.has_value(); });
        return hash.value_or(std::string());
    }
    std::mutex lock;
    std::condition_variable ready;
    std::optional<std::string> hash;
};

SignIn::SignIn(SignInConfig Config, Log LogLine)
    : config_(std::move(Config)),
      log_(std::move(LogLine)),
      perAddress_(config_.perAddress),
      perAccount_(PerName(config_.perAccount)),
      dummyHash_(std::make_shared<StandInHash>()),
      store_(std::make_unique<AccountStore>(config_.location)),
      passwords_(std::make_unique<PasswordWork>(MaxQueuedChecks, MaxQueuedPerName))
{
    // Under a key no name can have (names are at most 64 bytes, this one has a space).
    passwords_->Hash(std::string(65, ' '), NewSecret(""), [standIn = dummyHash_](std::optional<std::string> Made) {
        standIn->Set(Made.value_or(std::string()));
    });
}

SignIn::~SignIn()
{
    Stop();
}

void SignIn::Stop()
{
    passwords_.reset();
    store_.reset();
}

void SignIn::ViewerOf(const Request &Req, ViewerDone Done)
{
    Look(Req, [Done = std::move(Done)](ViewerSeen Seen) { Done(std::move(Seen.viewer)); });
}

void SignIn::Look(const Request &Req, ViewerSeenDone Done)
{
    if (!store_)
        return Done({});
    const auto answer = [](StoreResult<std::optional<Account>> Found, std::string Csrf, const ViewerSeenDone &Done) {
        if (std::holds_alternative<StoreError>(Found))
            return Done(ViewerSeen{std::nullopt, true});
        auto &who = std::get<std::optional<Account>>(Found);
        Done(ViewerSeen{who ? std::optional<Viewer>(ViewerOfAccount(*who, std::move(Csrf))) : std::nullopt});
    };
    const std::string_view authorization = Req.header("Authorization");
    if (!authorization.empty()) {
        if (config_.apiToken && config_.apiToken->Accepts(authorization))
            return Done(ViewerSeen{Viewer{0, "api-token", true, {}}});
        const std::string_view key = BearerOf(authorization);
        if (!Plausible(key, KeyPrefix))
            return Done({});
        return store_->Post([digest = SecretDigest(key), Done = std::move(Done)](AccountDb *Db) {
            StoreResult<std::optional<KeyHolder>> found = StoreError{"stopped", true};
            if (Db)
                found = Db->HolderOfKey(digest, NowSeconds());
            if (std::holds_alternative<StoreError>(found))
                return Done(ViewerSeen{std::nullopt, true});
            const auto &holder = std::get<std::optional<KeyHolder>>(found);
            Done(ViewerSeen{holder ? std::optional<Viewer>(ViewerOfKey(*holder)) : std::nullopt});
        });
    }
    const std::string_view token = CookieValue(Req.header("Cookie"), SessionCookie);
    if (!Plausible(token, SessionPrefix))
        return Done({});
    store_->Post([digest = SecretDigest(token), csrf = FormTokenOf(token), answer, Done = std::move(Done)](AccountDb *Db) {
        answer(Db ? Db->AccountOfSession(digest, NowSeconds()) : StoreError{"stopped", true}, csrf, Done);
    });
}

void SignIn::PostAccounts(AccountStore::Job Work)
{
    if (!store_)
        return Work(nullptr);
    store_->Post(std::move(Work));
}

void SignIn::Hash(const std::string &Key, std::string Password, PasswordWork::HashDone Done)
{
    if (!passwords_)
        return Done(std::nullopt);
    passwords_->Hash(Key, std::move(Password), std::move(Done));
}

void SignIn::Check(const std::string &Key, std::string Password, std::string Hash, PasswordWork::CheckDone Done)
{
    if (!passwords_)
        return Done(PasswordCheck::Stopped);
    passwords_->Check(Key, std::move(Password), std::move(Hash), std::move(Done));
}

std::string SignIn::SessionCookieLine(std::string_view Value, long long MaxAge) const
{
    return std::string(SessionCookie) + "=" + std::string(Value) + "; Path=/; Max-Age=" + std::to_string(MaxAge) +
           "; HttpOnly; SameSite=Lax" + (config_.secureCookie ? "; Secure" : "");
}

void SignIn::AddTo(RouteTable &Table)
{
    Route login = After<&SignIn::Login>(*this, Methods::Any);
    login.postBody = 4096; // a name, a password of 256 bytes each as %XX, the form's token
    Table.Add(std::string(LoginPath), login);
    Route logout = After<&SignIn::Logout>(*this, Methods::Any);
    logout.postBody = 512;
    Table.Add(std::string(LogoutPath), logout);
}

void SignIn::LoginForm(const Request &Req, AnswerDone Done)
{
    std::string formCookie(CookieValue(Req.header("Cookie"), FormCookie));
    const bool fresh = !Plausible(formCookie, "kf_");
    if (fresh)
        formCookie = NewSecret("kf_");
    const std::string formToken = FormTokenOf(formCookie);
    std::string cookieLine;
    if (fresh)
        cookieLine = std::string(FormCookie) + "=" + formCookie + "; Path=/; HttpOnly; SameSite=Lax" +
                     (config_.secureCookie ? "; Secure" : "");
    std::string next = LocalNext(QueryField(Req.query, "next"));
    const bool signedOut = QueryField(Req.query, "out") == "1";
    ViewerOf(Req, [Done = std::move(Done), formToken, cookieLine, next, signedOut](std::optional<Viewer> Who) {
        Answer reply = Who && !Who->csrf.empty()
                           ? PageAnswer(200, SignedInPage(Who->name, Who->csrf))
                           : PageAnswer(200, SignInPage({}, formToken, {}, next, signedOut ? "你已退出登录。" : ""));
        if (!cookieLine.empty())
            reply.headers.emplace_back("Set-Cookie", cookieLine);
        Done(std::move(reply));
    });
}

void SignIn::Login(const Request &Req, AnswerDone Done)
{
    if (Req.method == "GET" || Req.method == "HEAD")
        return LoginForm(Req, std::move(Done));
    if (Req.method != "POST") {
        Answer refused = PageError(405, "这个地址只接受 GET 和表单提交（POST）。");
        refused.headers.emplace_back("Allow", "GET, HEAD, POST");
        return Done(std::move(refused));
    }
    const QueryPairs pairs = ParseQuery(Req.body).value_or(QueryPairs{});
    std::string name = QueryField(pairs, "name");
    const std::string next = LocalNext(QueryField(pairs, "next"));
    const std::string_view formCookie = CookieValue(Req.header("Cookie"), FormCookie);
    const std::string formToken = Plausible(formCookie, "kf_") ? FormTokenOf(formCookie) : std::string();
    // Another site's page must not sign anyone in under its own account.
    // Without the form's cookie (cookies cleared, a form from before) a fresh form is the way on.
    if (formToken.empty())
        return Done(SeeOther(std::string(LoginPath)));
    if (!SameSecret(QueryField(pairs, "csrf"), formToken))
        return Done(PageAnswer(403, SignInPage(name, formToken, StaleForm, next)));
    const std::string client = ClientKey(Req.peer, Req.header.Last("X-Forwarded-For"), config_.trustForwardedFor);
    auto wait = perAddress_.Take(client);
    if (!wait)
        wait = perAccount_.Take(name.size() <= 64 ? name : name.substr(0, 64));
    if (wait) {
        Answer reply = WaitAnswer(*wait);
        reply.body = SignInPage(name, formToken, WaitText(*wait), next);
        return Done(std::move(reply));
    }
    std::string password = QueryField(pairs, "password");
    std::string pending = QueryField(pairs, "pending");
    auto shared = std::make_shared<AnswerDone>(
        [Done = std::move(Done), name, formToken, next](Answer Reply) mutable {
            // A refusal shows the form again, the name kept, unless the step made its own page
            // (the second step's); a success goes on to where it was asked for.
            const bool bare = Reply.body.empty();
            if (bare && (Reply.status == 401 || Reply.status == 503))
                Reply.body = SignInPage(name, formToken, Reply.status == 401 ? WrongSignIn : CannotSignIn, next);
            else if (bare && Reply.status == 429)
                Reply.body = SignInPage(name, formToken, WaitText(PasswordWork::BusyWait), next);
            else if (Reply.status == 303 && !next.empty())
                Reply.location = next;
            Done(std::move(Reply));
        });
    const StepForm form{formToken, next};
    if (!pending.empty())
        return SecondStep(std::move(pending), QueryField(pairs, "code"), form, shared);
    if (name.empty() || name.size() > 64 || password.empty() || password.size() > MaxPasswordBytes)
        return (*shared)(PageAnswer(401, std::string()));
    CheckPassword(std::move(name), std::move(password), form, shared);
}

void SignIn::CheckPassword(std::string Name, std::string Password, StepForm Form, std::shared_ptr<AnswerDone> Done)
{
    store_->Post([this, name = std::move(Name), password = std::move(Password), Form, Done](AccountDb *Db) mutable {
        auto found = Db ? Db->AccountNamed(name) : StoreResult<std::optional<Account>>(StoreError{"no connection"});
        if (const auto *error = std::get_if<StoreError>(&found)) {
            if (log_)
                log_("accounts: " + error->message);
            return (*Done)(PageAnswer(503, std::string()));
        }
        auto who = std::get<std::optional<Account>>(std::move(found));
        // An unknown name costs a check as well, so that the time tells nothing.
        const std::string hash = who ? who->passwordHash : dummyHash_->Get();
        // Queued under the name asked for, known or not: a flood against one waits behind itself.
        passwords_->Check(name, std::move(password), hash, [this, who = std::move(who), Form, Done](PasswordCheck Checked) {
            if (Checked == PasswordCheck::Busy)
                return (*Done)(WaitAnswer(PasswordWork::BusyWait));
            if (Checked == PasswordCheck::Stopped)
                return (*Done)(PageAnswer(503, std::string()));
            if (Checked == PasswordCheck::Mismatch || !who)
                return (*Done)(PageAnswer(401, std::string()));
            // Said only to whoever knows the password.
            if (who->disabled)
                return (*Done)(PageError(403, DisabledAccount));
            if (!who->totpSecret.empty())
                return StartSecondStep(*who, Form, Done);
            StartSession(*who, Done);
        });
    });
}

void SignIn::StartSession(const Account &Who, std::shared_ptr<AnswerDone> Done)
{
    // A new token at every sign-in: one planted before it is worth nothing after.
    std::string token = NewSecret(SessionPrefix);
    const long long now = NowSeconds();
    const long long life = config_.sessionLife.count();
    store_->Post([this, token = std::move(token), id = Who.id, now, life, Done](AccountDb *Db) {
        auto added = Db ? Db->AddSession(SecretDigest(token), id, now, now + life)
                        : StoreResult<std::monostate>(StoreError{"no connection"});
        if (const auto *error = std::get_if<StoreError>(&added)) {
            if (log_)
                log_("accounts: " + error->message);
            return (*Done)(PageAnswer(503, std::string()));
        }
        Answer reply = SeeOther("/");
        reply.headers.emplace_back("Set-Cookie", SessionCookieLine(token, life));
        (*Done)(std::move(reply));
    });
}

void SignIn::Logout(const Request &Req, AnswerDone Done)
{
    if (Req.method != "POST") {
        Answer refused = PageError(405, "退出登录只接受表单提交（POST）。");
        refused.headers.emplace_back("Allow", "POST");
        return Done(std::move(refused));
    }
    const std::string token(CookieValue(Req.header("Cookie"), SessionCookie));
    if (!Plausible(token, SessionPrefix))
        return Done(SeeOther(std::string(LoginPath)));
    if (!SameSecret(QueryField(Req.body, "csrf"), FormTokenOf(token)))
        return Done(PageError(403, StaleForm));
    store_->Post([this, digest = SecretDigest(token), Done = std::move(Done)](AccountDb *Db) {
        auto removed = Db ? Db->RemoveSession(digest) : StoreResult<std::monostate>(StoreError{"no connection"});
        if (const auto *error = std::get_if<StoreError>(&removed)) {
            if (log_)
                log_("accounts: " + error->message);
            return Done(PageError(503, "暂时无法退出登录，请稍后再试。"));
        }
        // Said on the page it lands on.
        Answer reply = SeeOther(std::string(LoginPath) + "?out=1");
        reply.headers.emplace_back("Set-Cookie", SessionCookieLine("", 0));
        Done(std::move(reply));
    });
}

} // namespace KurzoShare::Web
