#pragma once
// What the viewer's own pages ("/links", "/links/CODE") need of the web
// service, shared with their answers: those come from the store's threads,
// maybe after the service is gone, when the service's own parts are no
// longer reached (the store outlives the service).

#include "request/RouteTable.h"
#include "request/ShareRequest.h"
#include "store/LinkStore.h"
#include "web/links/Domains.h"
#include "web/secrets/PasswordWork.h"
#include "web/accounts/Viewer.h"
#include "web/visits/VisitCounter.h"

#include <functional>
#include <memory>
#include <mutex>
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

    // The service's password hashing and visit counter, both null once it is gone.
    template <class F>
    void WithService(F &&Job)
    {
        std::lock_guard guard(lock_);
        Job(passwords_, visits_);
    }
    void Attach(PasswordWork &Passwords, VisitCounter &Visits)
    {
        std::lock_guard guard(lock_);
        passwords_ = &Passwords;
        visits_ = &Visits;
    }
    void Detach()
    {
        std::lock_guard guard(lock_);
        passwords_ = nullptr;
        visits_ = nullptr;
    }

private:
    std::mutex lock_;
    PasswordWork *passwords_ = nullptr;
    VisitCounter *visits_ = nullptr;
};

// Pieces the pages share.
Answer PageError(int Status, std::string_view Reason);
void LogStore(const OwnPages &P, const StoreError &Error);
// Then runs with the signed-in viewer; nobody signed in is sent to sign in, and back here after.
void WithViewer(const std::shared_ptr<OwnPages> &P, const Request &Req, std::shared_ptr<AnswerDone> Done,
                std::function<void(Viewer)> Then);

// GET "/links".
void AnswerLinks(std::shared_ptr<OwnPages> Pages, const Request &Req, AnswerDone Done);
// "/links/CODE" (GET, POST) and "/links/CODE/delete" (GET, POST).
void AnswerLinkPage(std::shared_ptr<OwnPages> Pages, const Request &Req, AnswerDone Done);

} // namespace KurzoShare::Web
