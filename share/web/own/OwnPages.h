#pragma once
// What the viewer's own pages ("/links", "/links/CODE") need of the web
// face, shared with their answers: those come from the store's threads,
// maybe after the web face is gone. Its parts are then reached only through
// its presence (WithService); the rest are copies, and the store outlives it.

#include "request/Presence.h"
#include "request/RouteTable.h"
#include "request/ShareRequest.h"
#include "store/LinkStore.h"
#include "web/links/Domains.h"
#include "web/secrets/PasswordWork.h"
#include "web/accounts/Viewer.h"
#include "web/reply/WebPage.h"
#include "web/visits/VisitCounter.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

struct OwnPages {
    LinkStore *store = nullptr;
    std::string publicBase;
    std::shared_ptr<const Domains> domains; // the short links' names, for their addresses
    ShareRules rules;
    std::shared_ptr<ViewerSource> viewers;
    std::function<void(const std::string &)> log;

    // The web face's password hashing and visit counter, both null once it is gone.
    template <class F>
    void WithService(F &&Job)
    {
        Presence::Run(
            owner, [&] { Job(passwords, visits); }, [&] { Job(static_cast<PasswordWork *>(nullptr), static_cast<VisitCounter *>(nullptr)); });
    }
    Presence::Ticket owner;  // the web face's
    PasswordWork *passwords = nullptr;
    VisitCounter *visits = nullptr;
};

// Pieces the pages share.
// The header of a page Who looks at; Current: the page's path.
inline PageHeader HeaderOf(const Viewer &Who, std::string_view Current = {})
{
    return PageHeader{Who.name, Who.admin, Who.csrf, false, Current};
}
// Then runs with the signed-in viewer; nobody signed in is sent to sign in, and back here after.
void WithViewer(const std::shared_ptr<OwnPages> &P, const Request &Req, std::shared_ptr<AnswerDone> Done,
                std::function<void(Viewer)> Then);

// GET "/links"; a POST is the table's selection (AnswerBulk).
void AnswerLinks(std::shared_ptr<OwnPages> Pages, const Request &Req, AnswerDone Done);
// POST "/links" (OwnBulk.cpp): delete, tag, untag or export the selected links.
void AnswerBulk(std::shared_ptr<OwnPages> Pages, const Request &Req, AnswerDone Done);
// "/links/CODE" (GET, POST) and "/links/CODE/delete" (GET, POST).
void AnswerLinkPage(std::shared_ptr<OwnPages> Pages, const Request &Req, AnswerDone Done);

} // namespace KurzoShare::Web
