#pragma once
// One request to the web face and its answer, apart from any HTTP library:
// the transport fills a WebRequest and sends the WebReply as it stands.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KurzoShare::Web {

struct WebRequest {
    std::string_view method;         // "GET", "HEAD", "POST", "DELETE", ...
    std::string_view path;           // the target before "?", as sent
    std::string_view query;          // the raw text after "?"; empty without one
    std::string_view body;           // read only for the routes that take one
    std::string_view authorization;  // the Authorization header's value
    std::string_view peer;           // the connection's address
    std::string_view forwardedFor;   // the X-Forwarded-For header's value
};

struct WebReply {
    int status = 200;
    std::string_view contentType;  // always one of the constant types below
    std::string body;
    // Every header the answer needs but Content-Type and Content-Length, the
    // security ones included.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Called exactly once, possibly on another thread (a new link is answered
// from the store's writer once it is committed).
using ReplyDone = std::function<void(WebReply)>;

inline constexpr std::string_view HtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view JsonType = "application/json; charset=utf-8";
inline constexpr std::string_view SvgType = "image/svg+xml";
inline constexpr std::string_view PngType = "image/png";
inline constexpr std::string_view ScriptType = "text/javascript; charset=utf-8";

} // namespace KurzoShare::Web
