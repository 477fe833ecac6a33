#pragma once
// The host names short links are on. Each link belongs to one; the first is
// the default, which a link stored without a name belongs to and which a
// request for an unknown Host is answered as. A name given with a port is
// matched with it; one without matches the Host on any port.

#include "request/Answer.h"
#include "store/LinkName.h"
#include "web/links/SpecialRedirects.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

// "HOST" or "HOST:PORT" folded to lower case, or nothing when it is neither.
std::optional<std::string> DomainName(std::string_view Text);

class Domains {
public:
    // Names as DomainName gives them, at least one; DefaultBase the default's "scheme://host[:port]".
    // Specials: where each domain sends what it has no link for; a domain not among Names is left out.
    Domains(std::vector<std::string> Names, std::string Scheme, std::string DefaultBase,
            const std::vector<SpecialRedirect> &Specials = {});

    std::size_t size() const { return names_.size(); }
    const std::vector<std::string> &names() const { return names_; }
    const std::string &Default() const { return names_.front(); }

    // The name a request's Host header picks: a configured one, else the default.
    const std::string &OfHost(std::string_view Host) const;
    // What a link the request's Host asks for is stored with: "" for the default and for a Host
    // not served here, else its name. With one name the Host is not even looked at.
    std::string_view StoredOfHost(std::string_view Host) const
    {
        if (names_.size() == 1)
            return {};
        const std::string &name = OfHost(Host);
        return &name == &Default() ? std::string_view() : std::string_view(name);
    }
    // The name of a stored domain ("" is the default's).
    std::string_view NameOf(std::string_view Stored) const { return Stored.empty() ? Default() : Stored; }
    // What a link on Name is stored with ("" for the default), or nothing when Name is not served here.
    std::optional<std::string> StoredOf(std::string_view Name) const;
    // Whether a link stored on Stored answers Req, by its Host. With one name every link does,
    // and the Host is not even looked at.
    bool Serves(std::string_view Stored, const Request &Req) const
    {
        return names_.size() == 1 || NameOf(Stored) == OfHost(Req.header("Host"));
    }
    // "scheme://NAME" of the stored domain, without "/" at the end.
    std::string BaseOf(std::string_view Stored) const;
    // The short link of Code on a stored domain ("" the default).
    std::string ShortUrl(std::string_view Stored, std::string_view Code) const { return BaseOf(Stored) + "/" + std::string(Code); }
    // The link of Code on the domain the request's Host names.
    LinkName NameOfHost(const Request &Req, std::string_view Code) const
    {
        return LinkName(StoredOfHost(Req.header("Host")), Code);
    }
    // The link of Code on the domain a query's "domain" names (the default without one); nothing
    // when this service has no such domain.
    std::optional<LinkName> NameOfQuery(std::string_view Query, std::string_view Code) const;

    // Where the stored domain sends Kind: "" for the service's own page.
    const std::string &Special(std::string_view Stored, SpecialKind Kind) const;
    // Whether any domain has a special redirect of Kind (none: nothing to look up).
    bool AnySpecial(SpecialKind Kind) const { return anySpecial_[static_cast<std::size_t>(Kind)]; }

private:
    std::vector<std::string> names_;
    std::vector<SpecialTargets> specials_; // by the index of the name
    std::array<bool, SpecialKindCount> anySpecial_{};
    std::string scheme_, defaultBase_;
};

} // namespace KurzoShare::Web
