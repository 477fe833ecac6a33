/*
 * Registers the viewer's own pages on the route table: "/links" as an exact path and everything
 * under LinkPagePrefix as a prefix. Both routes take any method and form bodies up to
 * MaxFormBodyBytes, and both answer asynchronously. Each refuses a cross-site request from its
 * head before the body is read. The routes hand requests to AnswerLinks and AnswerLinkPage with
 * one OwnPages, which the constructor fills from the WebParts copy.
 */
#include "web/own/OwnRoutes.h"

#include "web/guard/RequestGuard.h"
#include "web/own/LinkEditPage.h"
#include "web/own/LinksPage.h"
#include "web/own/OwnPages.h"
#include "web/pages/HomePage.h"
#include "web/reply/WebPage.h"
#include "web/routes/WebConfig.h"

namespace KurzoShare::Web {

// passwords and visits point into parts_, so the pages reach them only through WithService, which
// checks the presence ticket taken here.
OwnRoutes::OwnRoutes(const WebParts &Parts) : parts_(Parts), pages_(std::make_shared<OwnPages>())
{
    pages_->store = &parts_.store;
    pages_->publicBase = parts_.config.publicBase;
    pages_->domains = parts_.domains;
    pages_->rules = parts_.config.rules;
    pages_->viewers = parts_.config.viewers;
    pages_->log = parts_.log;
    pages_->owner = parts_.presence.Take();
    pages_->passwords = &parts_.passwords;
    pages_->visits = &parts_.visits;
}

void OwnRoutes::AddTo(RouteTable &Table)
{
    Route links = After<&OwnRoutes::Links>(*this, Methods::Any);
    links.postBody = MaxFormBodyBytes; // the selection's form
    // Another site's form is refused on its head, before its body is read.
    links.beforeBody = [](void *Self, const Request &Req) -> std::optional<Answer> {
        if (!static_cast<OwnRoutes *>(Self)->parts_.guard.CrossSite(Req))
            return std::nullopt;
        return PageError(403, "表单不是从本服务的页面发出的。");
    };
    Table.Add(std::string(LinksPagePath), links);
    Route linkPage = After<&OwnRoutes::LinkPage>(*this, Methods::Any);
    linkPage.postBody = MaxFormBodyBytes;
    // The link page reuses the same check, so both paths refuse cross-site forms alike.
    linkPage.beforeBody = links.beforeBody;
    Table.AddPrefix(std::string(LinkPagePrefix), linkPage);
}

void OwnRoutes::Links(const Request &Req, AnswerDone Done)
{
    AnswerLinks(pages_, Req, std::move(Done));
}

void OwnRoutes::LinkPage(const Request &Req, AnswerDone Done)
{
    AnswerLinkPage(pages_, Req, std::move(Done));
}

} // namespace KurzoShare::Web
