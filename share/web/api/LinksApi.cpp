
/*
 * Serves the links collection of the API. GET or HEAD on it lists, POST creates, and paths under
 * it read, edit, delete or pass to the visits API, while the bulk path goes to Bulk. Creation
 * checks the fields, domain, link rules and rate limit before the store is asked. It then either
 * shortens a rule-free, ownerless target, where the same long link keeps one code, or creates a
 * full link, hashing any password first. Store callbacks hold copies of the domains, the log and a
 * shared Done rather than this. Work that may outlive the group runs through Presence::Run.
 */
#include "web/api/LinksApi.h"

#include "web/secrets/AccountSecrets.h"
#include "web/reply/ApiError.h"
#include "web/reply/ApiJson.h"
#include "web/links/LinkAccess.h"
#include "web/links/LinkCheck.h"
#include "web/links/LinkFields.h"
#include "web/links/LinkJson.h"
#include "request/ShortCode.h"
#include "request/Texts.h"
#include "web/routes/ApiPaths.h"
#include "web/routes/WebConfig.h"
#include "web/secrets/PasswordWork.h"
#include "web/visits/VisitCounter.h"
#include "web/visits/VisitsApi.h"
#include "web/links/Domains.h"
#include "web/links/TitleAfter.h"
#include "web/guard/Cors.h"
#include "web/guard/NewLinkLimits.h"

#include <memory>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

bool HasRules(const LinkFields &Fields)
{
    // True when any field besides url and alias is set. A publicStats of false does not count, so
    // such a body still takes the plain shorten path.
    return Fields.tags || Fields.expiresAt || Fields.maxVisits || Fields.password || Fields.redirectStatus ||
           Fields.forwardQuery || Fields.domain || (Fields.publicStats && *Fields.publicStats) || Fields.rules ||
           Fields.split;
}

KurzoShare::NewLink NewLinkOf(LinkFields &Fields)
{
    KurzoShare::NewLink link;
    // The url and alias are moved out, so Fields must not be read for them afterwards. RecordOf is
    // called before this in Create.
    link.longLink = std::move(*Fields.url);
    link.alias = std::move(Fields.alias);
    if (Fields.tags)
        link.tags = std::move(*Fields.tags);
    if (Fields.expiresAt)
        link.rules.expiresAt = *Fields.expiresAt;
    if (Fields.maxVisits)
        link.rules.maxVisits = *Fields.maxVisits;
    if (Fields.redirectStatus)
        link.rules.redirectStatus = *Fields.redirectStatus;
    if (Fields.forwardQuery)
        link.rules.forwardQuery = *Fields.forwardQuery;
    if (Fields.domain)
        link.domain = std::move(*Fields.domain);
    link.publicStats = Fields.publicStats.value_or(false);
    SetRouting(link.rules, Fields);
    return link;
}

// The new link as the checks every way in shares see it.
LinkRecord RecordOf(const LinkFields &Fields)
{
    LinkRecord record;
    // A link with no alias is checked with an empty code.
    record.code = Fields.alias.value_or("");
    record.longLink = *Fields.url;
    if (Fields.tags)
        record.tags = *Fields.tags;
    // The expiry and visit limit each hold an inner optional, and only an inner value that is set
    // is copied into the checked record.
    if (Fields.expiresAt && *Fields.expiresAt)
        record.rules.expiresAt = **Fields.expiresAt;
    if (Fields.maxVisits && *Fields.maxVisits)
        record.rules.maxVisits = **Fields.maxVisits;
    if (Fields.redirectStatus)
        record.rules.redirectStatus = *Fields.redirectStatus;
    SetRouting(record.rules, Fields);
    return record;
}

// The answer to a new link once the store has it. Answered from the store's
// writer, maybe after this service is gone: copies only.
// With AliasTakenIfThere a chosen code that is there already answers 409 even when its target
// matches, so that a guess of another's target cannot be tested.
LinkStore::ShortenDone MadeAnswer(std::shared_ptr<AnswerDone> Done, LinkRecord Link, bool AliasTakenIfThere,
                                  std::shared_ptr<const Domains> Names, std::function<void(const std::string &)> Log)
{
    return [Done, Link = std::move(Link), AliasTakenIfThere, Names = std::move(Names),
            Log = std::move(Log)](ShortenResult Result) mutable {
        // Alias checks come first, then store errors. Past both, the result is taken to be
        // Shortened. A guarded chosen code that already existed answers 409 just like a taken
        // alias.
        const auto *made = std::get_if<Shortened>(&Result);
        if (std::holds_alternative<AliasTaken>(Result) || (made && AliasTakenIfThere && !made->created))
            return (*Done)(JsonError(409, Texts::AliasInUse, "alias_taken"));
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            LogStore(Log, *error);
            return (*Done)(JsonError(503, Texts::CannotSave, "store_unavailable"));
        }
        // The store's code and creation time complete the shown record. A new link is answered
        // with zero visits.
        Link.code = made->code;
        Link.createdAt = made->createdAt;
        json out = LinkRecordJson(Link, *Names, 0, NowSeconds());
        out["created"] = made->created;
        // A new link answers 201 with a Location under LinksPath. An existing code, as when the
        // same long link is shortened again, answers 200 with "created": false.
        Answer reply = JsonReply(made->created ? 201 : 200, out);
        if (made->created)
            reply.location = std::string(LinksPath) + "/" + made->code;
        (*Done)(std::move(reply));
    };
}

} // namespace

// The asker is built from the API token, the viewer setting, the presence tracker and the domains,
// and decides who is asking.
LinksApi::LinksApi(const WebParts &Parts, VisitsApi &Visits)
    : parts_(Parts), visitsApi_(Visits), asker_(Parts.config.apiToken, Parts.config.viewers, Parts.presence, Parts.domains)
{
}

const CorsPolicy &LinksApi::Cors() const
{
    return parts_.config.cors;
}

void LinksApi::AddTo(RouteTable &Table)
{
    // Each route gets a body size cap and a beforeBody hook that runs the write check before the
    // body is read. The hook casts Self back to LinksApi, and the link and bulk routes share it.
    Route links = CorsAfter<&LinksApi::Links>(*this);
    links.postBody = MaxApiBodyBytes;
    links.beforeBody = [](void *Self, const Request &Req) { return static_cast<LinksApi *>(Self)->asker_.WriteCheck(Req); };
    Table.Add(std::string(LinksPath), links);
    Route link = CorsAfter<&LinksApi::Link>(*this);
    link.postBody = MaxApiBodyBytes;  // PATCH's
    link.beforeBody = links.beforeBody;
    Table.AddPrefix(std::string(LinksPath) + "/", link);
    Route bulk = CorsAfter<&LinksApi::Bulk>(*this);
    bulk.postBody = MaxBulkBodyBytes;
    bulk.beforeBody = links.beforeBody;
    Table.Add(std::string(BulkPath), bulk);
}

void LinksApi::Links(const Request &Req, AnswerDone Done)
{
    // HEAD is listed like GET. Methods other than GET, HEAD and POST get a 405 that names the
    // allowed ones.
    if (Req.method == "GET" || Req.method == "HEAD")
        return List(Req, std::move(Done));
    if (Req.method != "POST")
        return Done(JsonMethodNotAllowed("GET, HEAD, POST"));
    // Req lives until Done is called, wherever the viewer is answered.
    asker_.Look(Req, std::move(Done), LinkAction::Create, [this, &Req](std::optional<Viewer> Who, AnswerDone Done) mutable {
        if (auto refusal = asker_.WriteRefusal(Who))
            return Done(std::move(*refusal));
        Create(Req, *Who, std::move(Done));
    });
}

void LinksApi::Create(const Request &Req, const Viewer &Who, AnswerDone Done)
{
    // The body size is checked here as well as by the route's cap, and a larger body answers 413.
    if (Req.body.size() > MaxApiBodyBytes)
        return Done(JsonError(413, "请求内容太大：最多 16 KiB。", "body_too_large"));
    auto parsed = ParseLinkFields(Req.body, FieldsFor::Create, parts_.config.rules, NowSeconds());
    if (const auto *refusal = std::get_if<Refusal>(&parsed))
        return Done(JsonError(*refusal));
    LinkFields &fields = std::get<LinkFields>(parsed);
    // A named domain must exist here and be open to the viewer's key. The default domain, stored
    // as empty, is kept as no domain at all.
    if (fields.domain) {
        auto stored = parts_.domains->StoredOf(*fields.domain);
        if (!stored)
            return Done(JsonError(422, "这个服务没有这个域名。", "unknown_domain"));
        if (OutsideDomain(Who, *stored))
            return Done(ApiAsker::DomainRefusal());
        // On the default domain a link is as one without a domain.
        fields.domain = stored->empty() ? std::nullopt : std::move(stored);
    } else if (Who.domain && !Who.domain->empty()) {
        // A key held to one domain makes its links there unless told otherwise.
        fields.domain = *Who.domain;
    }
    // The new link is checked as a record built from the fields, before NewLinkOf moves anything
    // out of them.
    if (auto refusal = CheckNewLink(RecordOf(fields), parts_.config.rules, NowSeconds()))
        return Done(JsonError(*refusal));
    // The rate limit is asked only after the body passes every check. A wait in seconds answers
    // 429 with Retry-After, so a wait of 30 sends "Retry-After: 30".
    if (auto wait = parts_.newLinks.Take(Who, parts_.ClientOf(Req))) {
        Answer reply = JsonError(429, Texts::TooManyNewLinks(*wait), "rate_limited");
        reply.headers.emplace_back("Retry-After", std::to_string(*wait));
        return Done(std::move(reply));
    }
    auto shared = std::make_shared<AnswerDone>(std::move(Done));
    // Only accounts above zero own their links. Account 0 makes an ownerless link.
    const std::optional<long long> owner = Who.account > 0 ? std::optional<long long>(Who.account) : std::nullopt;
    // Without rules or an owner a link is today's: the same long link keeps its one code.
    if (!HasRules(fields) && !owner) {
        LinkRecord link;
        link.longLink = std::move(*fields.url);
        // A chosen alias from a non-admin is guarded, so finding it already there answers 409 even
        // if its target matches.
        const bool guard = fields.alias && !Who.admin;
        parts_.store.Shorten(link.longLink, std::move(fields.alias),
                             TitleAfter(parts_.titles, link.longLink, "", MadeAnswer(shared, link, guard, parts_.domains, parts_.log)));
        return;
    }
    std::optional<std::string> password;
    if (fields.password && *fields.password)
        password = std::move(**fields.password);
    KurzoShare::NewLink link = NewLinkOf(fields);
    link.owner = owner;
    const bool guard = link.alias && !Who.admin;
    if (!password)
        return Store(std::move(link), guard, shared);
    // Password work is keyed by the owning account, or by the client's address when there is no
    // owner.
    const std::string workKey = owner ? AccountWorkKey(*owner) : AddressWorkKey(parts_.ClientOf(Req));
    parts_.passwords.Hash(workKey, std::move(*password), [this, owner = parts_.presence.Take(), link = std::move(link), guard,
                                                          shared](std::optional<std::string> Hash) mutable {
        if (!Hash)
            return (*shared)(JsonError(503, "暂时无法处理密码，请稍后再试。", "busy"));
        link.rules.passwordHash = std::move(*Hash);
        // The hash may return after this group is gone. The link is then not stored, and the
        // answer is 503 CannotSave.
        Presence::Run(
            owner, [&] { Store(std::move(link), guard, shared); },
            [&] { (*shared)(JsonError(503, Texts::CannotSave, "store_unavailable")); });
    });
}

void LinksApi::Store(KurzoShare::NewLink Link, bool AliasTakenIfThere, std::shared_ptr<AnswerDone> Done)
{
    // The shown record copies the link before it is moved into the store. Its code and creation
    // time are filled in from the store's result.
    LinkRecord shown;
    shown.longLink = Link.longLink;
    shown.tags = Link.tags;
    shown.rules = Link.rules;
    shown.domain = Link.domain;
    shown.owner = Link.owner;
    shown.publicStats = Link.publicStats;
    auto made = TitleAfter(parts_.titles, shown.longLink, shown.domain,
                           MadeAnswer(std::move(Done), shown, AliasTakenIfThere, parts_.domains, parts_.log));
    parts_.store.Create(std::move(Link), std::move(made));
}

void LinksApi::Link(const Request &Req, AnswerDone Done)
{
    // Paths ending in the visits suffix are served by the visits API before the code is read.
    if (Req.path.ends_with(VisitsSuffix))
        return visitsApi_.Visits(Req, std::move(Done));
    // The code is what follows LinksPath and its slash. Anything that is not a valid link code
    // answers 404, just as an unknown code does.
    const std::string_view code = Req.path.substr(LinksPath.size() + 1);
    if (!IsLinkCode(code))
        return Done(JsonError(404, Texts::NoSuchLink, "link_not_found"));
    // The link's domain comes from the query. A domain this service does not serve answers 422.
    auto name = parts_.domains->NameOfQuery(Req.query, code);
    if (!name)
        return Done(JsonError(422, "这个服务没有这个域名。", "unknown_domain"));
    // Reads skip WriteRefusal, so a viewer may be absent. ViewOf then decides what the answer
    // shows.
    if (Req.method == "GET" || Req.method == "HEAD")
        return asker_.Look(Req, std::move(Done), LinkAction::ReadTarget, [this, name = std::move(*name)](std::optional<Viewer> Who, AnswerDone Done) mutable {
            Read(std::move(name), std::move(Who), std::move(Done));
        });
    if (Req.method == "PATCH")
        return Edit(Req, std::move(*name), std::move(Done));
    if (Req.method == "DELETE")
        return Delete(Req, std::move(*name), std::move(Done));
    Done(JsonMethodNotAllowed("GET, HEAD, PATCH, DELETE"));
}

// Its owner and admins read everything; anyone else, with a key or without, what LinkAccess.h
// leaves open: no rules, the target unless a password guards it, the visits when they are public.
void LinksApi::Read(LinkName Name, std::optional<Viewer> Who, AnswerDone Done)
{
    // Counted now, on this thread: the answer may come after this service is gone.
    const long long pending = parts_.visits.Pending(Name.key());
    // The callback holds only copies and the pending count read just before, so it does not reach
    // back into this group.
    parts_.store.Get(std::move(Name),
               [Done = std::move(Done), Who = std::move(Who), pending, names = parts_.domains, log = parts_.log](
                   StoreResult<std::optional<LinkRecord>> Found) {
        if (const auto *error = std::get_if<StoreError>(&Found)) {
            LogStore(log, *error);
            return Done(JsonError(503, Texts::CannotRead, "store_unavailable"));
        }
        const auto &record = std::get<std::optional<LinkRecord>>(Found);
        if (!record)
            return Done(JsonError(404, Texts::NoSuchLink, "link_not_found"));
        // The viewer and the record's guard facts decide how much of the link, its target and its
        // visits the JSON includes.
        const LinkView view = ViewOf(Who, GuardFactsOf(*record));
        Done(JsonReply(200, LinkJsonFor(*record, *names, AddedVisits(record->visits, pending), NowSeconds(), view)));
    });
}

} // namespace KurzoShare::Web
