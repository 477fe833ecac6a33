/*
 * Keeps the host names short links live on and maps between a request's Host, a configured name
 * and what the store keeps, where "" stands for the default, the first name. The constructor lays
 * out each domain's special redirects by the index of its name, and Special finds a stored
 * domain's targets by that same index. Host matching folds only ASCII letters, and DomainName
 * gives the lowercase form the names are compared in.
 */
#include "web/links/Domains.h"

#include "request/ShareRequest.h"

#include <algorithm>

namespace KurzoShare::Web {
namespace {

std::string Lower(std::string_view Text)
{
    std::string out(Text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : static_cast<char>(C); });
    return out;
}

// The host of "host", "host:port" or "[v6]:port".
std::string_view HostPart(std::string_view Text)
{
    if (Text.starts_with('['))
        return Text.substr(0, std::min(Text.find(']'), Text.size() - 1) + 1);
    // Cuts at the last colon: "host:80" gives "host"; with no colon rfind gives npos and the whole
    // text is kept.
    return Text.substr(0, Text.rfind(':'));
}

bool HasPort(std::string_view Name)
{
    return HostPart(Name).size() != Name.size();
}

bool SameNoCase(std::string_view A, std::string_view B)
{
    // The four-iterator form of std::equal also requires equal lengths.
    return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](unsigned char X, unsigned char Y) {
        return (X >= 'A' && X <= 'Z' ? X - 'A' + 'a' : X) == (Y >= 'A' && Y <= 'Z' ? Y - 'A' + 'a' : Y);
    });
}

} // namespace

std::optional<std::string> DomainName(std::string_view Text)
{
    // Text carrying a path, query, fragment, user part or blank is no host name.
    if (Text.empty() || Text.find_first_of("/?#@ \t") != std::string_view::npos)
        return std::nullopt;
    const bool port = HasPort(Text);
    // A bare host gets ":80" only so ParseHostPort sees "host:port"; the text returned is the
    // original lowercased, e.g. "Example.COM" gives "example.com", without the added port.
    const auto parsed = ParseHostPort(port ? Text : std::string(Text) + ":80", false);
    if (!parsed || parsed->host.empty())
        return std::nullopt;
    return Lower(Text);
}

Domains::Domains(std::vector<std::string> Names, std::string Scheme, std::string DefaultBase,
                 const std::vector<SpecialRedirect> &Specials)
    : names_(std::move(Names)), scheme_(std::move(Scheme)), defaultBase_(std::move(DefaultBase))
{
    // An empty list gets one empty name, so Default() and index 0 always exist.
    if (names_.empty())
        names_.emplace_back();
    specials_.resize(names_.size());
    for (const auto &special : Specials) {
        // A special with no domain goes to the first (default) name; one naming a domain not in
        // the list is skipped.
        const auto at = special.domain.empty() ? names_.begin() : std::find(names_.begin(), names_.end(), special.domain);
        if (at == names_.end())
            continue;
        specials_[static_cast<std::size_t>(at - names_.begin())][static_cast<std::size_t>(special.kind)] = special.target;
        anySpecial_[static_cast<std::size_t>(special.kind)] = true;
    }
}

const std::string &Domains::Special(std::string_view Stored, SpecialKind Kind) const
{
    // An empty stored name is index 0; a name not in the list gives an index past the end, which
    // returns the shared empty string.
    std::size_t at = 0;
    if (!Stored.empty())
        at = static_cast<std::size_t>(std::find(names_.begin(), names_.end(), Stored) - names_.begin());
    static const std::string none;
    return at < specials_.size() ? specials_[at][static_cast<std::size_t>(Kind)] : none;
}

const std::string &Domains::OfHost(std::string_view Host) const
{
    // A name with a port is compared against the whole Host, one without against Host's host part,
    // so "a.com" matches "A.com:8080"; the first name that matches wins.
    for (const auto &name : names_)
        if (SameNoCase(name, HasPort(name) ? Host : HostPart(Host)))
            return name;
    return Default();
}

std::optional<std::string> Domains::StoredOf(std::string_view Name) const
{
    const std::string folded = Lower(Name);
    // The default's name folds to "", the same as a link stored without a name.
    if (folded == Default())
        return std::string();
    for (const auto &name : names_)
        if (name == folded)
            return name;
    return std::nullopt;
}

std::string Domains::BaseOf(std::string_view Stored) const
{
    const std::string_view name = NameOf(Stored);
    // The default uses defaultBase_ as given; any other name is built as scheme_ + "://" + name.
    return name == Default() ? defaultBase_ : scheme_ + "://" + std::string(name);
}

std::optional<LinkName> Domains::NameOfQuery(std::string_view Query, std::string_view Code) const
{
    // No "domain" field means the default; a name this service does not serve gives nothing.
    const std::string name = QueryField(Query, "domain");
    if (name.empty())
        return LinkName("", Code);
    auto stored = StoredOf(name);
    if (!stored)
        return std::nullopt;
    return LinkName(*stored, Code);
}

} // namespace KurzoShare::Web
