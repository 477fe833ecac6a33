#include "web/routes/WebParts.h"

#include "web/guard/RequestGuard.h"
#include "request/ShareRequest.h"
#include "web/links/Domains.h"

namespace KurzoShare::Web {

void WebParts::LogStore(const StoreError &Error) const
{
    if (log)
        log("store: " + Error.message);
}

std::string WebParts::ClientOf(const Request &Req) const
{
    return guard.ClientOf(Req).key;
}

std::string WebParts::ShortUrl(std::string_view Domain, std::string_view Code) const
{
    return domains->BaseOf(Domain) + "/" + std::string(Code);
}

std::string WebParts::KeyOfHost(const Request &Req, std::string_view Code) const
{
    return LinkKeyOf(domains->StoredOfHost(Req.header("Host")), Code);
}

std::optional<std::string> WebParts::KeyOfQuery(std::string_view Query, std::string_view Code) const
{
    const std::string name = QueryField(Query, "domain");
    if (name.empty())
        return std::string(Code);
    auto stored = domains->StoredOf(name);
    if (!stored)
        return std::nullopt;
    return LinkKeyOf(*stored, Code);
}

} // namespace KurzoShare::Web
