#pragma once
// How many new links who asks may make: an anonymous visitor by its address,
// a signed-in account or a key by its account (a quota of its own, far more
// generous, so that a script of one user neither starves nor is starved by
// the visitors behind the same address), an admin by a limit of its own that
// is off unless set.

#include "web/accounts/Viewer.h"
#include "web/guard/RateLimiter.h"

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

// The defaults of the accounts' and the admins' quotas (an address's are RateLimit's own).
inline constexpr RateLimit AccountLinksDefault{.perMinute = 600, .burst = 100, .whenFull = WhenFull::KeepSpent};
inline constexpr RateLimit AdminLinksDefault{.perMinute = 0, .burst = 100, .whenFull = WhenFull::KeepSpent};

class NewLinkLimits {
public:
    NewLinkLimits(const RateLimit &PerAddress, const RateLimit &PerAccount, const RateLimit &PerAdmin)
        : perAddress_(PerAddress), perAccount_(PerAccount), perAdmin_(PerAdmin)
    {
    }

    // One new link by Who (nobody: the visitor at Client). Nothing when it may go on; else the
    // whole seconds to wait (for Retry-After).
    std::optional<long long> Take(const std::optional<Viewer> &Who, std::string_view Client)
    {
        if (!Who)
            return perAddress_.Take(Client);
        const std::string key = "account:" + std::to_string(Who->account);
        return Who->admin ? perAdmin_.Take(key) : perAccount_.Take(key);
    }

private:
    RateLimiter perAddress_, perAccount_, perAdmin_;
};

} // namespace KurzoShare::Web
