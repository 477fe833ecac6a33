#pragma once
// Short links' redirects, most of the traffic: "/CODE" on the domain the Host
// picks, answered at once from the store's cache or once a read thread has
// found it; the gone and password pages a link's rules call for; and the
// password form's POST /unlock/CODE (Unlock.cpp).

#include "web/guard/RateLimiter.h"
#include "web/redirect/RoutedVisit.h"
#include "web/routes/RouteGroup.h"
#include "web/secrets/PasswordWork.h"
#include "web/routes/WebParts.h"

#include <memory>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

class RedirectRoutes : public RouteGroup {
public:
    explicit RedirectRoutes(const WebParts &Parts);
    void AddTo(RouteTable &Table) override;

    // What the found link of Key answers: its redirect, or the gone or password page its rules call
    // for. False, with Out untouched, when a link with a visit limit would redirect: its visit is
    // taken in the store first (Redirect).
    bool RedirectNow(const Request &Req, std::string_view Key, const LinkTarget &Link, Answer &Out);
    // The same through Done: at once, or once the store has taken the visit (Done on its thread).
    // Req stays until Done is called.
    void Redirect(const Request &Req, std::string Key, const LinkTarget &Link, AnswerDone Done);

private:
    // A cached code is answered at once; any other is read on the store's threads.
    bool Cached(const Request &Req, Answer &Out);
    void Look(const Request &Req, AnswerDone Done);
    // A look-up's link, or nothing when it found none or failed (then Unfound answers).
    static const LinkTarget *FoundLink(const FindResult &Found);
    Answer Unfound(const Request &Req, std::string_view Key, const FindResult &Found);
    // A gone link's 410 page, or where its domain sends such visitors.
    Answer Gone(std::string_view Key, std::string_view Reason) const;
    Answer Forward(const Request &Req, std::string_view Key, const LinkTarget &Link, bool InStore = false);
    // Forward, but a link with a visit limit first takes its visit in the store (Req stays until Done).
    void ForwardCounted(const Request &Req, std::string Key, const LinkTarget &Link, AnswerDone Done);
    Answer AfterTake(const Request &Req, std::string_view Key, const LinkTarget &Link, const TakeResult &Taken);
    void Unlock(const Request &Req, AnswerDone Done);
    void UnlockFound(const Request &Req, const std::string &Key, const FindResult &Found, AnswerDone Done);
    // The password thread's verdict, while this group is here.
    void AfterCheck(PasswordCheck Checked, const std::shared_ptr<AnswerDone> &Done, const std::string &Key,
                    const std::string &Code, const std::string &Query, const LinkTarget &Target);
    static Answer UnlockWait(std::string_view Code, std::string_view Query, long long Seconds);

    WebParts parts_;
    std::string unknownCodePage_;
    RateLimiter unlocks_;      // password attempts per client address
    RateLimiter unlockLinks_;  // wrong password attempts per link
    VisitRouter router_;       // a link's redirect rules and split
};

} // namespace KurzoShare::Web
