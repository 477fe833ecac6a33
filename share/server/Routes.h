#pragma once
// Request -> answer, apart from the transport. A route is either a plain
// function, for pages that need no waiting, or a coroutine, for those that
// wait on the store's writer; the session only awaits the latter.

#include "store/LinkStore.h"
#include "server/RequestLog.h"
#include "request/ShareRequest.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace KurzoShare {

namespace Web {
class WebService;
}

struct Request {
    std::string_view method;
    std::string_view path;   // as sent, before any "?"
    std::string_view query;  // after "?", without it
    // One header's value ("" when absent); names are case-insensitive.
    std::function<std::string_view(std::string_view)> header;
    std::string_view body;  // only for a route whose BodyLimit is above 0
    std::string_view peer;  // the connection's address
};

struct Answer {
    int status = 200;
    std::string body;
    std::string_view contentType = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    bool page = true;    // a page gets the security headers, a redirect or plain text does not
    bool close = false;  // end the connection after it
};

inline Answer MakeAnswer(int Status, std::string Body)
{
    Answer answer;
    answer.status = Status;
    answer.body = std::move(Body);
    return answer;
}

using Reply = std::variant<Answer, boost::asio::awaitable<Answer>>;

struct RouteContext {
    LinkStore &store;
    ShareRules rules;
    HostPort publicHost;
    std::string latestVersion;
    RequestLog &log;
    Web::WebService *web = nullptr;  // the page at "/", the API, QR codes, previews, visit counts
};

class Routes {
public:
    using Page = std::function<Answer(const Request &)>;
    using Waiting = std::function<boost::asio::awaitable<Answer>(const Request &)>;

    explicit Routes(RouteContext Context);

    // Exact paths; a later Add of the same path replaces the earlier one.
    void Add(std::string Path, Page Handler) { routes_[std::move(Path)] = std::move(Handler); }
    void Add(std::string Path, Waiting Handler) { routes_[std::move(Path)] = std::move(Handler); }

    Reply Handle(const Request &Req) const;
    // How many body bytes a request may carry: 0 for all but the web face's API.
    std::size_t BodyLimit(std::string_view Method, std::string_view Path) const;

    static Answer Error(int Status, std::string_view Reason);

private:
    Answer Redirect(std::string_view Code) const;
    boost::asio::awaitable<Answer> Share(const Request &Req) const;
    boost::asio::awaitable<Answer> WebRoute(const Request &Req) const;
    std::string ShortUrl(std::string_view Code) const;

    RouteContext context_;
    std::unordered_map<std::string, std::variant<Page, Waiting>> routes_;
    std::string unknownCodePage_;
};

} // namespace KurzoShare
