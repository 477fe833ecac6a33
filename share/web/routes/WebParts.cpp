/*
 * Sends store failures to the optional log with a "store: " prefix, and keys a client by the
 * address the request guard finds.
 */
#include "web/routes/WebParts.h"

#include "web/guard/RequestGuard.h"

namespace KurzoShare::Web {

void LogStore(const WebParts::Log &Log, const StoreError &Error)
{
    if (Log)
        Log("store: " + Error.message);
}

void WebParts::LogStore(const StoreError &Error) const
{
    Web::LogStore(log, Error);
}

std::string WebParts::ClientOf(const Request &Req) const
{
    return guard.ClientOf(Req).key;
}

} // namespace KurzoShare::Web
