#pragma once
// Who is asking: an account signed in through its session cookie or an API
// key, or nobody. Pages and the API ask a ViewerSource and decide from the
// answer what the asker may see and change (an admin: every link; a user:
// the links whose owner they are).

#include "request/Answer.h"
#include "web/accounts/KeyScopes.h"

#include <functional>
#include <optional>
#include <string>

namespace KurzoShare::Web {

struct Viewer {
    Viewer() = default;
    Viewer(long long Account, std::string Name, bool Admin, std::string Csrf = {})
        : account(Account), name(std::move(Name)), admin(Admin), csrf(std::move(Csrf))
    {
    }

    long long account = 0; // the account's id, as LinkRecord::owner holds it
    std::string name;
    bool admin = false;
    // The token this session's forms carry; a form that changes something is
    // refused unless it sends this back. Empty for an API key (no forms).
    std::string csrf;
    // What its key may do (a session: everything), and the one domain it is held to, if any
    // (as links store it, "" the default). admin is true only with the admin scope.
    KeyScopes scopes = KeyScopes::All();
    std::optional<std::string> domain;
    bool MayChange(const std::optional<long long> &Owner) const { return admin || (Owner && *Owner == account); }
};

// Called once, possibly on another thread; nullopt: nobody is signed in.
using ViewerDone = std::function<void(std::optional<Viewer>)>;

// A look-up's answer where "nobody" and "cannot tell now" differ: with the accounts'
// database down a valid key or session is neither refused (401) nor sent to sign in.
struct ViewerSeen {
    std::optional<Viewer> viewer;
    bool unavailable = false; // the accounts could not be read; answer 503
};
using ViewerSeenDone = std::function<void(ViewerSeen)>;

class ViewerSource {
public:
    virtual ~ViewerSource() = default;
    // The viewer of Req's session cookie or "Authorization: Bearer" key. Never waits on
    // the serving thread for a disk or network: answers from memory or from the store's
    // read threads.
    virtual void ViewerOf(const Request &Req, ViewerDone Done) = 0;
    // The same, telling a failed look-up from nobody; a source that cannot fail keeps this.
    virtual void Look(const Request &Req, ViewerSeenDone Done)
    {
        ViewerOf(Req, [Done = std::move(Done)](std::optional<Viewer> Who) { Done(ViewerSeen{std::move(Who)}); });
    }
};

} // namespace KurzoShare::Web
