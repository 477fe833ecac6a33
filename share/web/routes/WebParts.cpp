#include "web/routes/WebParts.h"

#include "web/guard/RequestGuard.h"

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

} // namespace KurzoShare::Web
