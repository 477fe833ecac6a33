/*
 * Runs a bulk job one link at a time through chained store callbacks. Step fetches the next name
 * and checks it with MayDo. Change deletes the link or rewrites its tags. Every path ends in
 * Record, which appends a result and calls Step again. The shared Run keeps the job alive between
 * callbacks. The current name is always names[results.size()], so each name must get exactly one
 * Record before the next begins. Done is called once, when there are as many results as names.
 */
#include "web/links/LinkBulk.h"

#include "request/ShortCode.h"
#include "web/links/Domains.h"
#include "web/links/LinkAccess.h"
#include "web/links/LinkFields.h"

#include <algorithm>
#include <memory>

namespace KurzoShare::Web {
namespace {

// Owned through shared_ptr by each pending callback; store is not owned and must outlive the run.
struct Run {
    LinkStore *store = nullptr;
    BulkJob job;
    std::vector<BulkResult> results;
    std::function<void(std::vector<BulkResult>)> done;
};

void Step(std::shared_ptr<Run> R);

void Record(const std::shared_ptr<Run> &R, BulkOutcome Outcome)
{
    // The name is read before the push, at index results.size(). Because this is the only place
    // results grows, that index always points at the name being handled.
    R->results.push_back(BulkResult{R->job.names[R->results.size()], Outcome});
    Step(R);
}

void Failed(const std::shared_ptr<Run> &R, const StoreError &Error)
{
    // log is optional; the outcome is recorded whether or not it is set.
    if (R->job.log)
        R->job.log("store: " + Error.message);
    Record(R, BulkOutcome::Failed);
}

void Change(const std::shared_ptr<Run> &R, const LinkRecord &Link)
{
    const LinkName &name = R->job.names[R->results.size()];
    if (R->job.action == BulkAction::Delete) {
        // forget runs before Remove is called, so in-memory visits are dropped even when the
        // removal then fails or finds nothing.
        if (R->job.forget)
            R->job.forget(name.key());
        // Returning here keeps a delete from falling through into the tag code below.
        return R->store->Remove(name, [R](StoreResult<bool> Removed) {
            if (const auto *error = std::get_if<StoreError>(&Removed))
                return Failed(R, *error);
            Record(R, std::get<bool>(Removed) ? BulkOutcome::Deleted : BulkOutcome::NotFound);
        });
    }
    const bool adding = R->job.action == BulkAction::Tag;
    // Example: the link has {a,b} and the job names {b,c}. Tag gives {a,b,c}; Untag gives {a}.
    std::vector<std::string> tags = adding ? TagsAdded(Link.tags, R->job.tags) : TagsTaken(Link.tags, R->job.tags);
    // Adding only tags already present, or taking only absent ones, records Unchanged without
    // writing to the store.
    if (tags == Link.tags)
        return Record(R, BulkOutcome::Unchanged);
    // Only adding can exceed the limit: 19 tags plus 2 new ones is 21, more than MaxTags.
    if (tags.size() > MaxTags)
        return Record(R, BulkOutcome::TooManyTags);
    LinkPatch patch;
    patch.tags = std::move(tags);
    R->store->Update(name, std::move(patch), [R, adding](UpdateResult Result) {
        if (const auto *error = std::get_if<StoreError>(&Result))
            return Failed(R, *error);
        // The link was removed between the Get and this Update.
        if (std::holds_alternative<NoSuchCode>(Result))
            return Record(R, BulkOutcome::NotFound);
        Record(R, adding ? BulkOutcome::Tagged : BulkOutcome::Untagged);
    });
}

void Step(std::shared_ptr<Run> R)
{
    // Also the path taken at once for an empty job, so Done then runs inside RunBulk on the
    // caller's thread. done is moved out so the Run no longer holds it.
    if (R->results.size() == R->job.names.size()) {
        auto done = std::move(R->done);
        return done(std::move(R->results));
    }
    R->store->Get(R->job.names[R->results.size()], [R](StoreResult<std::optional<LinkRecord>> Found) {
        if (const auto *error = std::get_if<StoreError>(&Found))
            return Failed(R, *error);
        const auto &link = std::get<std::optional<LinkRecord>>(Found);
        // Tag and Untag are checked as Edit.
        const LinkAction action = R->job.action == BulkAction::Delete ? LinkAction::Delete : LinkAction::Edit;
        // Another's link is answered as none, as when it is asked for alone.
        if (!link || !MayDo(R->job.who, GuardFactsOf(*link), action))
            return Record(R, BulkOutcome::NotFound);
        Change(R, *link);
    });
}

} // namespace

// Matches exactly and is case-sensitive; any other text gives nothing.
std::optional<BulkAction> BulkActionNamed(std::string_view Name)
{
    if (Name == "delete")
        return BulkAction::Delete;
    if (Name == "tag")
        return BulkAction::Tag;
    if (Name == "untag")
        return BulkAction::Untag;
    return std::nullopt;
}

std::string_view BulkOutcomeName(BulkOutcome Outcome)
{
    switch (Outcome) {
    case BulkOutcome::Deleted: return "deleted";
    case BulkOutcome::Tagged: return "tagged";
    case BulkOutcome::Untagged: return "untagged";
    case BulkOutcome::Unchanged: return "unchanged";
    case BulkOutcome::NotFound: return "not_found";
    case BulkOutcome::TooManyTags: return "too_many_tags";
    // Failed shares the fallback below with any value outside the listed cases.
    case BulkOutcome::Failed: break;
    }
    return "failed";
}

std::optional<LinkName> BulkNameOf(std::string_view Text, const Domains &Names)
{
    // The last slash splits the text. For "NAME/CODE" the code is "CODE" and everything before the
    // slash is looked up as the domain name.
    const auto slash = Text.rfind('/');
    const std::string_view code = slash == std::string_view::npos ? Text : Text.substr(slash + 1);
    // The code is checked before the domain, so a bad code is refused without a lookup.
    if (!IsLinkCode(code))
        return std::nullopt;
    // With no slash the link is on the default domain, stored as "".
    if (slash == std::string_view::npos)
        return LinkName("", code);
    auto stored = Names.StoredOf(Text.substr(0, slash));
    if (!stored)
        return std::nullopt;
    return LinkName(*stored, code);
}

std::string BulkTextOf(const LinkName &Name, const Domains &Names)
{
    if (Name.domain().empty())
        return std::string(Name.code());
    return std::string(Names.NameOf(Name.domain())) + "/" + std::string(Name.code());
}

std::optional<std::string> BulkTagsRefusal(const std::vector<std::string> &Tags)
{
    // Only the first failing tag's reason is returned; its code and status are dropped.
    if (Tags.empty())
        return "请至少写一个标签。";
    if (Tags.size() > MaxTags)
        return "一次最多 " + std::to_string(MaxTags) + " 个标签。";
    for (const std::string &tag : Tags)
        if (auto refusal = TagRefusal(tag))
            return refusal->reason;
    return std::nullopt;
}

std::vector<std::string> TagsAdded(std::vector<std::string> Tags, const std::vector<std::string> &Add)
{
    // A tag repeated in Add is added once, because its first push makes later copies found.
    for (const std::string &tag : Add)
        if (std::find(Tags.begin(), Tags.end(), tag) == Tags.end())
            Tags.push_back(tag);
    return Tags;
}

std::vector<std::string> TagsTaken(std::vector<std::string> Tags, const std::vector<std::string> &Take)
{
    // Removes every occurrence of each named tag and keeps the rest in order.
    std::erase_if(Tags, [&](const std::string &Tag) { return std::find(Take.begin(), Take.end(), Tag) != Take.end(); });
    return Tags;
}

void RunBulk(LinkStore &Store, BulkJob Job, std::function<void(std::vector<BulkResult>)> Done)
{
    auto run = std::make_shared<Run>();
    run->store = &Store;
    run->job = std::move(Job);
    run->results.reserve(run->job.names.size());
    run->done = std::move(Done);
    // Starts the chain; when names is empty, Done has already run when this returns.
    Step(std::move(run));
}

} // namespace KurzoShare::Web
