/*
 * Serves the webhooks API: the collection path and each endpoint's subpaths are parsed on the web
 * side, and the store work runs on the webhooks' jobs thread through OnJobs. Each handler first
 * lets asker_ find the viewer and refuse writes, then builds a work lambda that captures by value
 * what it needs, runs it against HookDb, and either returns an answer or records a StoreError that
 * becomes a logged 503. An admin's endpoints have no owner; other viewers reach only endpoints
 * owned by their account, and one they may not see is answered with the same 404 as a missing one.
 */
#include "web/hooks/HooksApi.h"

#include "events/HookJobs.h"
#include "events/HookSigning.h"
#include "request/TimeText.h"
#include "web/guard/Cors.h"
#include "web/hooks/HookJson.h"
#include "web/reply/ApiError.h"
#include "web/reply/ApiJson.h"
#include "web/routes/ApiPaths.h"
#include "web/routes/WebConfig.h"

#include <charconv>
#include <chrono>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

// Endpoints one owner (or the admins together) may have.
constexpr std::size_t MaxEndpoints = 50;
// Page size of the delivery log; a page that comes back full is what makes nextBefore non-null.
constexpr std::size_t DeliveriesPage = 100;

// The whole text must be a decimal number that fits a long long and is above zero: "12x", "", "0",
// "-3", "+3" and an overflowing number all give nothing.
std::optional<long long> IdOf(std::string_view Text)
{
    long long id = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), id);
    if (error != std::errc() || end != Text.data() + Text.size() || id <= 0)
        return std::nullopt;
    return id;
}

Answer Unavailable() { return JsonError(503, "暂时无法读取 webhook，请稍后再试。", "unavailable"); }
Answer NoSuchHook() { return JsonError(404, "没有这个 webhook。", "not_found"); }

// Milliseconds since the epoch, used as the redelivery time, whereas createdAt is set from
// NowSeconds.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The owner an asker's endpoints are made for: none (every link) for an admin.
std::optional<long long> OwnerFor(const Viewer &Who)
{
    return Who.admin ? std::nullopt : std::optional<long long>(Who.account);
}

// An endpoint with no owner is reachable only by admins.
bool MaySee(const Viewer &Who, const HookEndpoint &Endpoint)
{
    return Who.admin || (Endpoint.owner && *Endpoint.owner == Who.account);
}

// Runs Work on the webhooks' thread with its connection; Done gets a 503 when it cannot run.
// Work and what it captures are copies: it may run after the web face is gone.
template <class F>
void OnJobs(Events::HookJobs *Jobs, AnswerDone Done, F Work, WebParts::Log Log)
{
    // Without a jobs object Done is called at once, on the caller's thread, with a 503.
    if (!Jobs)
        return Done(JsonError(503, "这个服务没有开启 webhook。", "unavailable"));
    // A null connection on the jobs thread is also answered as unavailable.
    Jobs->Post([Done = std::move(Done), Work = std::move(Work), Log = std::move(Log)](HookDb *Db) mutable {
        if (!Db)
            return Done(Unavailable());
        // Work reports a store failure through this out-parameter; when it is set, the answer Work
        // returned (an empty placeholder) is dropped for a 503 and the error is logged.
        std::optional<StoreError> failed;
        Answer answer = Work(*Db, failed);
        if (failed) {
            LogStore(Log, *failed);
            return Done(Unavailable());
        }
        Done(std::move(answer));
    });
}

// Copies the store error into Failure and returns true, so a caller can return a placeholder at
// once; on success Result is left for the caller to std::get.
template <class T>
bool Failed(StoreResult<T> &Result, std::optional<StoreError> &Failure)
{
    if (auto *error = std::get_if<StoreError>(&Result)) {
        Failure = *error;
        return true;
    }
    return false;
}

} // namespace

// jobs_ shares the configured jobs object and may be null, which OnJobs answers with a 503.
HooksApi::HooksApi(const WebParts &Parts)
    : parts_(Parts), asker_(Parts.config.apiToken, Parts.config.viewers, Parts.presence), jobs_(Parts.config.hookJobs)
{
}

const CorsPolicy &HooksApi::Cors() const { return parts_.config.cors; }

void HooksApi::AddTo(RouteTable &Table)
{
    // The collection route takes a body up to MaxApiBodyBytes, and WriteCheck runs before that
    // body is read.
    Route hooks = CorsAfter<&HooksApi::Hooks>(*this);
    hooks.postBody = MaxApiBodyBytes;
    hooks.beforeBody = [](void *Self, const Request &Req) { return static_cast<HooksApi *>(Self)->asker_.WriteCheck(Req); };
    Table.Add(std::string(WebhooksPath), hooks);
    Route hook = CorsAfter<&HooksApi::Hook>(*this);
    // The per-endpoint routes take no body: their POSTs (redeliver, resume) need none.
    hook.postBody = 0;
    Table.AddPrefix(std::string(WebhooksPath) + "/", hook);
}

void HooksApi::Hooks(const Request &Req, AnswerDone Done)
{
    // HEAD counts as a read, answered like GET.
    const bool read = Req.method == "GET" || Req.method == "HEAD";
    if (!read && Req.method != "POST")
        return Done(JsonMethodNotAllowed("GET, HEAD, POST"));
    // After WriteRefusal gives nothing, Who is taken to hold a viewer and is dereferenced.
    asker_.Look(Req, std::move(Done), [this, &Req, read](std::optional<Viewer> Who, AnswerDone Done) {
        if (auto refusal = asker_.WriteRefusal(Who))
            return Done(std::move(*refusal));
        if (read)
            return List(*Who, std::move(Done));
        Add(*Who, Req, std::move(Done));
    });
}

void HooksApi::List(const Viewer &Who, AnswerDone Done)
{
    // owner and admin are copied into the work, which may run after this call returns; an admin
    // asks the store with no owner.
    OnJobs(jobs_.get(), std::move(Done), [owner = OwnerFor(Who), admin = Who.admin](HookDb &Db, std::optional<StoreError> &Failure) {
        auto listed = Db.Endpoints(admin ? std::nullopt : owner);
        if (Failed(listed, Failure))
            return Answer{};
        json items = json::array();
        for (const auto &endpoint : std::get<std::vector<HookEndpoint>>(listed))
            items.push_back(EndpointJson(endpoint));
        return JsonReply(200, json{{"items", std::move(items)}});
    }, parts_.log);
}

void HooksApi::Add(const Viewer &Who, const Request &Req, AnswerDone Done)
{
    // The body is checked on the web side, so a bad one is answered 422 without touching the jobs
    // thread.
    auto parsed = ParseNewEndpoint(Req.body, parts_.config.hooksAllowPrivate);
    if (auto *why = std::get_if<std::string>(&parsed))
        return Done(JsonError(422, *why, "invalid_webhook"));
    HookEndpoint endpoint;
    endpoint.url = std::get<NewEndpoint>(parsed).url;
    endpoint.kinds = std::get<NewEndpoint>(parsed).kinds;
    endpoint.owner = OwnerFor(Who);
    // The secret is made before posting; an empty one means none could be made, answered 503
    // before any store work.
    endpoint.secret = Events::NewHookSecret();
    endpoint.createdAt = NowSeconds();
    if (endpoint.secret.empty())
        return Done(Unavailable());
    OnJobs(jobs_.get(), std::move(Done), [endpoint = std::move(endpoint)](HookDb &Db, std::optional<StoreError> &Failure) mutable {
        // Only listed endpoints whose owner equals this one are counted, so for an admin only
        // ownerless endpoints count toward MaxEndpoints; with 50 already there the next is refused
        // with 409.
        auto existing = Db.Endpoints(endpoint.owner);
        if (Failed(existing, Failure))
            return Answer{};
        std::size_t mine = 0;
        for (const auto &one : std::get<std::vector<HookEndpoint>>(existing))
            mine += one.owner == endpoint.owner;
        if (mine >= MaxEndpoints)
            return JsonError(409, "webhook 已经太多了，请先删除不用的。", "too_many_webhooks");
        auto added = Db.AddEndpoint(endpoint);
        if (Failed(added, Failure))
            return Answer{};
        // The store's new id fills the echoed endpoint, and only this answer adds the secret to
        // it.
        endpoint.id = std::get<long long>(added);
        json body = EndpointJson(endpoint);
        body["secret"] = endpoint.secret; // shown this once
        Answer reply = JsonReply(201, body);
        // Location points at the new endpoint, e.g. WebhooksPath + "/7" for id 7.
        reply.location = std::string(WebhooksPath) + "/" + std::to_string(endpoint.id);
        return reply;
    }, parts_.log);
}

void HooksApi::Hook(const Request &Req, AnswerDone Done)
{
    // The part after "WEBHOOKS/": for ".../7/deliveries/3/redeliver" the id comes from "7" and the
    // tail is "/deliveries/3/redeliver"; a bare trailing slash leaves "" and is a 404.
    const std::string_view rest = std::string_view(Req.path).substr(WebhooksPath.size() + 1);
    const auto slash = rest.find('/');
    const auto id = IdOf(rest.substr(0, slash));
    if (!id)
        return Done(NoSuchHook());
    // The tail is copied into a string because the lambda that captures it runs later.
    const std::string tail(slash == std::string_view::npos ? std::string_view() : rest.substr(slash));
    asker_.Look(Req, std::move(Done), [this, &Req, id = *id, tail](std::optional<Viewer> Who, AnswerDone Done) {
        if (auto refusal = asker_.WriteRefusal(Who))
            return Done(std::move(*refusal));
        OnHook(*Who, Req, id, tail, std::move(Done));
    });
}

// Rest: "" (the endpoint), "/deliveries", "/deliveries/D/redeliver" or "/resume".
void HooksApi::OnHook(const Viewer &Who, const Request &Req, long long Id, std::string_view Rest, AnswerDone Done)
{
    // Every branch that does not return sets ask, so the switch below always sees a chosen case.
    enum class Ask { Read, Remove, Deliveries, Redeliver, Resume } ask;
    long long delivery = 0;
    const std::string_view method = Req.method;
    const bool read = method == "GET" || method == "HEAD";
    if (Rest.empty()) {
        if (!read && method != "DELETE")
            return Done(JsonMethodNotAllowed("GET, HEAD, DELETE"));
        ask = read ? Ask::Read : Ask::Remove;
    } else if (Rest == "/deliveries") {
        if (!read)
            return Done(JsonMethodNotAllowed("GET, HEAD"));
        ask = Ask::Deliveries;
    } else if (Rest == "/resume") {
        if (method != "POST")
            return Done(JsonMethodNotAllowed("POST"));
        ask = Ask::Resume;
    } else if (Rest.starts_with("/deliveries/") && Rest.ends_with("/redeliver")) {
        // 12 and 10 are the lengths of "/deliveries/" and "/redeliver"; "/deliveries/3/redeliver"
        // (23 characters) leaves substr(12, 1) = "3". A bad delivery id is a 404 before the method
        // is checked.
        const auto middle = Rest.substr(12, Rest.size() - 12 - 10);
        const auto parsed = IdOf(middle);
        if (!parsed)
            return Done(JsonError(404, "没有这次投递。", "not_found"));
        if (method != "POST")
            return Done(JsonMethodNotAllowed("POST"));
        delivery = *parsed;
        ask = Ask::Redeliver;
    } else {
        return Done(NoSuchHook());
    }
    long long before = 0;
    // Only the delivery log reads the "before" cursor; with none or an invalid one, 0 is passed.
    if (ask == Ask::Deliveries)
        if (const auto cursor = IdOf(QueryField(Req.query, "before")))
            before = *cursor;
    // Who and the parsed values are copied in, since the work runs on the jobs thread.
    OnJobs(jobs_.get(), std::move(Done), [Who, Id, ask, delivery, before](HookDb &Db, std::optional<StoreError> &Failure) {
        auto found = Db.Endpoint(Id);
        if (Failed(found, Failure))
            return Answer{};
        const auto &endpoint = std::get<std::optional<HookEndpoint>>(found);
        // An endpoint the viewer may not see gets the same 404 as one that does not exist.
        if (!endpoint || !MaySee(Who, *endpoint))
            return NoSuchHook();
        switch (ask) {
        case Ask::Read:
            return JsonReply(200, EndpointJson(*endpoint));
        case Ask::Remove: {
            auto removed = Db.RemoveEndpoint(Id);
            if (Failed(removed, Failure))
                return Answer{};
            // A removed endpoint is answered 204 with an empty body.
            return MakeAnswer(204, {}, Shield::Json);
        }
        case Ask::Resume: {
            auto resumed = Db.ResumeEndpoint(Id);
            if (Failed(resumed, Failure))
                return Answer{};
            // The endpoint is read again to answer with its state after the resume; if it has gone
            // meanwhile the answer is 404, and a store error still becomes a 503.
            auto again = Db.Endpoint(Id);
            if (Failed(again, Failure) || !std::get<std::optional<HookEndpoint>>(again))
                return Failure ? Answer{} : NoSuchHook();
            return JsonReply(200, EndpointJson(*std::get<std::optional<HookEndpoint>>(again)));
        }
        case Ask::Redeliver: {
            // Redeliver is given the current time in milliseconds; false means no such delivery on
            // this endpoint, a 404.
            auto again = Db.Redeliver(Id, delivery, NowMs());
            if (Failed(again, Failure))
                return Answer{};
            if (!std::get<bool>(again))
                return JsonError(404, "没有这次投递。", "not_found");
            return JsonReply(202, json{{"id", delivery}, {"state", "pending"}});
        }
        case Ask::Deliveries:
            break;
        }
        // Reached only for Ask::Deliveries, whose case breaks out of the switch.
        auto log = Db.Deliveries(Id, DeliveriesPage, before);
        if (Failed(log, Failure))
            return Answer{};
        json items = json::array();
        const auto &rows = std::get<std::vector<HookDelivery>>(log);
        for (const auto &row : rows)
            items.push_back(DeliveryJson(row));
        json body{{"items", std::move(items)}};
        // A full page of 100 rows gives the last row's id as the cursor to send back as "before";
        // a shorter page means the log has ended and gives null.
        body["nextBefore"] = rows.size() == DeliveriesPage ? json(rows.back().id) : json(nullptr);
        return JsonReply(200, body);
    }, parts_.log);
}

} // namespace KurzoShare::Web
