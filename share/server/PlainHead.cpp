#include "server/PlainHead.h"

#include "server/Limits.h"

#include <ostream>  // status.hpp needs it

#include <boost/beast/http/status.hpp>

#include <charconv>

namespace KurzoShare::Http {

namespace http = boost::beast::http;

bool IsPlain(const Answer &Page)
{
    // 200 for the pages every visitor may get (a password link's form among them).
    return !Page.stream && (Page.status == 302 || Page.status == 404 || Page.status == 200);
}

namespace {

void Append(std::string &Out, std::size_t Number)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, Number).ptr;
    Out.append(digits, end);
}

} // namespace

void FormatPlainHead(std::string &Out, const Answer &Page, unsigned Version, bool KeepAlive)
{
    Out.clear();
    Out.append(Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    Append(Out, static_cast<std::size_t>(Page.status));
    Out.push_back(' ');
    const auto reason = http::obsolete_reason(static_cast<http::status>(Page.status));
    Out.append(reason.data(), reason.size());
    Out.append("\r\n");
    EachHeader(Page, [&Out](std::string_view Name, std::string_view Value) {
        Out.append(Name).append(": ").append(Value).append("\r\n");
    });
    // Beast's keep_alive(): 1.1 says close, 1.0 says keep-alive, the other way is the default.
    if (Version >= 11 && !KeepAlive)
        Out.append("Connection: close\r\n");
    else if (Version < 11 && KeepAlive)
        Out.append("Connection: keep-alive\r\n");
    if (KeepAlive)
        Out.append("Keep-Alive: ").append(KeepAliveValue).append("\r\n");
    Out.append("Content-Length: ");
    Append(Out, Page.body.size());
    Out.append("\r\n\r\n");
}

} // namespace KurzoShare::Http
