// POST "/links": the table's selection. Deleting and changing tags are asked
// once more on a page of their own (its form sends confirm=1), then done in
// one go and reported on the list; an export of the selection is answered at
// once as CSV, since it changes nothing.

#include "web/own/OwnPages.h"

#include "request/Html.h"
#include "request/Texts.h"
#include "request/TimeText.h"
#include "request/Trim.h"
#include "web/guard/RequestGuard.h"
#include "web/links/LinkAccess.h"
#include "web/links/LinkBulk.h"
#include "web/own/LinkForm.h"
#include "web/own/LinksPage.h"
#include "web/reply/WebPage.h"
#include "web/routes/WebParts.h"
#include "web/secrets/AccountSecrets.h"
#include "web/transfer/LinkExport.h"

#include <memory>

namespace KurzoShare::Web {
namespace {

using Shared = std::shared_ptr<OwnPages>;
using DoneRef = std::shared_ptr<AnswerDone>;

// What one bulk post asks for: names hold distinct links only, and tags have already been split.
struct BulkPost {
    std::string action, csrf, back;
    bool confirm = false;
    std::vector<LinkName> names;
    std::vector<std::string> tags;
};

// Commas of either width part the tags, as people type them.
std::vector<std::string> SplitTags(std::string_view Text)
{
    // Full-width commas are first turned into ASCII commas. The text is then split, each part
    // trimmed, and empty and repeated tags dropped. For example, "a，b, a,," gives {"a", "b"}.
    std::vector<std::string> tags;
    std::string text(Text);
    for (std::size_t at; (at = text.find("，")) != std::string::npos;)
        text.replace(at, std::string_view("，").size(), ",");
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto cut = rest.find(',');
        const std::string_view tag = Trim(rest.substr(0, cut), Blanks);
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.emplace_back(tag);
        // Without this break, a last part with no comma after it would loop forever, since
        // remove_prefix(npos + 1) would not advance.
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return tags;
}

// The list to go back to: a path of the list only, never another site.
std::string BackOf(std::string_view Back)
{
    // Only "/links" itself, or "/links?" followed by no CR, LF or backslash, is kept. Anything
    // else, such as "//elsewhere", becomes "/links".
    if (Back == LinksPagePath || (Back.starts_with("/links?") && Back.find_first_of("\r\n\\") == std::string_view::npos))
        return std::string(Back);
    return std::string(LinksPagePath);
}

// Gives nothing when the body does not parse, when any code value does not name a link for Names,
// or when there are more than MaxBulkLinks distinct links.
std::optional<BulkPost> ReadBulkPost(std::string_view Body, const Domains &Names)
{
    auto pairs = ParseQuery(Body);
    if (!pairs)
        return std::nullopt;
    BulkPost post;
    for (auto &[key, value] : *pairs) {
        if (key == "code") {
            auto name = BulkNameOf(value, Names);
            if (!name)
                return std::nullopt;
            // Repeated codes are kept once, so a link selected twice is handled and counted once.
            if (std::find(post.names.begin(), post.names.end(), *name) == post.names.end())
                post.names.push_back(std::move(*name));
        } else if (key == "action") {
            // For repeated keys the last value wins, and the same holds for csrf, back and tags.
            post.action = std::move(value);
        } else if (key == "csrf") {
            post.csrf = std::move(value);
        } else if (key == "back") {
            post.back = BackOf(value);
        } else if (key == "confirm") {
            post.confirm = value == "1";
        } else if (key == "tags") {
            post.tags = SplitTags(value);
        }
    }
    // back stays empty when the post carried none.
    if (post.back.empty())
        post.back = LinksPagePath;
    // The limit is checked after duplicates are removed.
    if (post.names.size() > MaxBulkLinks)
        return std::nullopt;
    return post;
}

// The selected links one after another, each as the viewer may export it, then the CSV.
struct ExportRun {
    Shared pages;
    DoneRef done;
    Viewer who;
    std::vector<LinkName> names;
    std::size_t next = 0;
    std::string csv;
    LinkExporter exporter;
};

// Reads one link at a time and calls itself again from the store's callback. The rows therefore
// follow the order of the selection.
void ExportStep(std::shared_ptr<ExportRun> R)
{
    // All names have been read, so the CSV is sent as a download.
    if (R->next == R->names.size()) {
        Answer reply = MakeAnswer(200, std::move(R->csv), Shield::Json);
        reply.contentType = CsvType;
        reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"links.csv\"");
        return (*R->done)(std::move(reply));
    }
    // next is advanced before the read, so the callback's own call moves on to the following name.
    R->pages->store->Get(R->names[R->next++], [R](StoreResult<std::optional<LinkRecord>> Found) {
        if (const auto *error = std::get_if<StoreError>(&Found)) {
            LogStore(R->pages->log, *error);
            // A single read error ends the whole export with 503, and no partial CSV is sent.
            return (*R->done)(PageError(503, Texts::CannotRead));
        }
        // Another's link is left out, as if it were not there.
        const auto &link = std::get<std::optional<LinkRecord>>(Found);
        if (link && MayDo(R->who, GuardFactsOf(*link), LinkAction::Export))
            R->exporter.Append(R->csv, *link);
        ExportStep(R);
    });
}

void Export(const Shared &P, DoneRef Done, const Viewer &Who, std::vector<LinkName> Names)
{
    // The time is taken once, so every row is exported against the same moment.
    auto run = std::make_shared<ExportRun>(ExportRun{P, Done, Who, std::move(Names), 0, std::string(CsvHeader()),
                                                     LinkExporter(ExportFormat::Csv, P->domains, NowSeconds())});
    ExportStep(std::move(run));
}

void Run(const Shared &P, DoneRef Done, const Viewer &Who, BulkPost Post)
{
    BulkJob job;
    // Act has already refused any action that BulkActionNamed does not know, so the name resolves
    // here.
    job.action = *BulkActionNamed(Post.action);
    job.names = std::move(Post.names);
    job.tags = std::move(Post.tags);
    job.who = Who;
    job.log = P->log;
    // Gives the job a way to drop the visit counter's pending visits for a key, when a counter
    // service is present.
    job.forget = [P](const std::string &Key) {
        P->WithService([&](PasswordWork *, VisitCounter *Visits) {
            if (Visits)
                Visits->Forget(Key);
        });
    };
    RunBulk(*P->store, std::move(job), [Done, action = Post.action, back = Post.back](std::vector<BulkResult> Results) {
        long long changed = 0;
        bool failed = false;
        for (const BulkResult &result : Results) {
            // Unchanged counts too, so count reports the links handled, not only those actually
            // changed.
            changed += result.outcome == BulkOutcome::Deleted || result.outcome == BulkOutcome::Tagged ||
                       result.outcome == BulkOutcome::Untagged || result.outcome == BulkOutcome::Unchanged;
            failed = failed || result.outcome == BulkOutcome::Failed;
        }
        // Any failed link turns the whole answer into a 503 instead of the redirect.
        if (failed)
            return (*Done)(PageError(503, "有些短网址暂时无法修改，请稍后再试。"));
        (*Done)(SeeOther(back + (back.find('?') == std::string::npos ? "?" : "&") + "done=" + action +
                         "&count=" + std::to_string(changed)));
    });
}

// The checks run in this order: the form token, an empty selection, an export (which needs no
// confirmation), an unknown action, then the tags.
void Act(const Shared &P, DoneRef Done, const Viewer &Who, BulkPost Post)
{
    if (!SameSecret(Post.csrf, Who.csrf))
        return (*Done)(PageError(403, "表单已过期或不是从本服务的页面发出的，请刷新页面后再试。"));
    if (Post.names.empty())
        return (*Done)(PageError(422, "没有勾选短网址：请先在列表里勾选，再选择要做的事。"));
    if (Post.action == "export")
        return Export(P, Done, Who, std::move(Post.names));
    if (!BulkActionNamed(Post.action))
        return (*Done)(PageError(400, Texts::BadQuery));
    BulkAskView ask;
    ask.header = HeaderOf(Who);
    ask.action = Post.action;
    ask.tags = Post.tags;
    ask.back = Post.back;
    // Tags are checked only for "tag" and "untag". Deleting ignores them.
    if (Post.action != "delete")
        if (auto refusal = BulkTagsRefusal(Post.tags))
            ask.error = *refusal;
    // A confirmed post whose tags are refused does not run. The ask page is shown again with the
    // error and status 422.
    if (Post.confirm && ask.error.empty())
        return Run(P, Done, Who, std::move(Post));
    // Each entry pairs the value that the confirming form sends back with the short link shown to
    // the viewer.
    for (const LinkName &name : Post.names)
        ask.links.emplace_back(BulkTextOf(name, *P->domains), P->domains->ShortUrl(name.domain(), name.code()));
    (*Done)(PageAnswer(ask.error.empty() ? 200 : 422, BulkAskPage(ask)));
}

} // namespace

void AnswerBulk(std::shared_ptr<OwnPages> Pages, const Request &Req, AnswerDone Done)
{
    // Another site's page must not change links in the viewer's name, token or not.
    if (IsCrossSite(Req, Pages->publicBase))
        return Done(PageError(403, "表单已过期或不是从本服务的页面发出的，请刷新页面后再试。"));
    auto post = ReadBulkPost(Req.body, *Pages->domains);
    if (!post)
        return Done(PageError(400, Texts::BadQuery));
    // Kept in a shared pointer so that the asynchronous callbacks further on can all answer
    // through it.
    auto done = std::make_shared<AnswerDone>(std::move(Done));
    WithViewer(Pages, Req, done, [Pages, done, post = std::move(*post)](Viewer Who) mutable {
        Act(Pages, done, Who, std::move(post));
    });
}

} // namespace KurzoShare::Web
