#pragma once
// One HTTP request to a server a test started on 127.0.0.1, through libcurl:
// never through a proxy, no redirect followed, every wait bounded. The answer
// keeps the status, the header lines as they came and parsed, and the body.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KurzoTest {

struct HttpReply {
    long status = 0;      // 0: no complete answer, and then nothing else is kept
    std::string failure;  // why not, in libcurl's words; empty when the exchange completed
    std::string head;     // the header lines, byte for byte
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string location; // a redirect's target as libcurl resolves it

    bool has(std::string_view Name) const { return find(Name) != nullptr; }
    std::string header(std::string_view Name) const; // the first one so named, or empty

private:
    const std::string *find(std::string_view Name) const;
};

struct HttpCall {
    std::string method = "GET";      // "HEAD" asks for no body
    std::vector<std::string> headers; // whole lines, "Name: value"
    std::optional<std::string> body;
    bool chunked = false;             // the body goes with Transfer-Encoding: chunked
    std::string host;                 // a name for 127.0.0.1 in the URL (curl's --resolve); empty: 127.0.0.1
};

HttpReply HttpExchange(int Port, std::string_view Target, const HttpCall &Call);

inline HttpReply HttpGet(int Port, std::string_view Target, std::vector<std::string> Headers = {})
{
    HttpCall call;
    call.headers = std::move(Headers);
    return HttpExchange(Port, Target, call);
}

// Text as one value of a form body (application/x-www-form-urlencoded): every byte but
// letters, digits and "-._~" as %XX.
std::string FormEncoded(std::string_view Text);

inline HttpReply HttpHead(int Port, std::string_view Target)
{
    HttpCall call;
    call.method = "HEAD";
    return HttpExchange(Port, Target, call);
}

} // namespace KurzoTest
