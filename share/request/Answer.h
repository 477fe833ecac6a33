#pragma once
// One request and its answer, apart from any HTTP library: the server fills
// a Request from what it read and sends the Answer as it stands, with the
// headers EachHeader lists.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KurzoShare {

class BodyReader;

inline constexpr std::string_view HtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view TextType = "text/plain; charset=utf-8";
inline constexpr std::string_view JsonType = "application/json; charset=utf-8";
inline constexpr std::string_view SvgType = "image/svg+xml";
inline constexpr std::string_view PngType = "image/png";
inline constexpr std::string_view ScriptType = "text/javascript; charset=utf-8";
inline constexpr std::string_view NdjsonType = "application/x-ndjson; charset=utf-8";
inline constexpr std::string_view CsvType = "text/csv; charset=utf-8";

// A request's header fields, looked up only when a route asks for one.
class HeaderLookup {
public:
    using Find = std::string_view (*)(const void *Fields, std::string_view Name);
    HeaderLookup() = default;
    HeaderLookup(const void *Fields, Find Lookup, Find LastLookup = nullptr)
        : fields_(Fields), find_(Lookup), last_(LastLookup)
    {
    }
    // The value ("" when absent); names are case-insensitive.
    std::string_view operator()(std::string_view Name) const { return find_ ? find_(fields_, Name) : std::string_view(); }
    // The last line's value of a field that may come in several lines
    // (X-Forwarded-For: the proxy's own line is the last).
    std::string_view Last(std::string_view Name) const { return last_ ? last_(fields_, Name) : (*this)(Name); }

private:
    const void *fields_ = nullptr;
    Find find_ = nullptr;
    Find last_ = nullptr;
};

struct Request {
    std::string_view method;
    std::string_view path;   // as sent, before any "?"
    std::string_view query;  // after "?", without it
    std::string_view body;   // only for a route that takes one
    std::string_view peer;   // the connection's address
    HeaderLookup header;
};

// Which security headers an answer goes out with; the fields of each are
// listed once, in Answer.cpp.
enum class Shield : unsigned char {
    Page,       // the service's own pages: no script, no image
    SharePage,  // the share page, which shows the link's QR code
    WebPage,    // the web face's pages, with their script and images
    Json,       // the API
    Image,      // QR codes
    Plain,      // plain text and the script
    Redirect,   // a short link's redirect: none, only kept private
};

struct Answer {
    int status = 200;
    std::string body;
    std::string_view contentType = HtmlType;
    std::vector<std::pair<std::string_view, std::string>> headers;  // beside Location and the security ones
    std::string location;  // the Location header, when there is one
    Shield shield = Shield::Page;
    bool close = false;  // end the connection after it
    // A body made while it is sent (chunked), in place of body; see request/BodyPipe.h.
    std::shared_ptr<BodyReader> stream;
};

Answer MakeAnswer(int Status, std::string Body, Shield Kind = Shield::Page);
// The service's error page for Status with Reason.
Answer ErrorAnswer(int Status, std::string_view Reason);
Answer TextAnswer(int Status, std::string Body);

struct HeaderField {
    std::string_view name, value;
};
struct ShieldFields {
    std::span<const HeaderField> before;  // ahead of the answer's own headers
    std::span<const HeaderField> after;   // behind them
};
ShieldFields FieldsOf(Shield Kind);

// Every header of an answer, in the order they go out, but those of the
// connection (Connection, Content-Length).
template <class Put>
void EachHeader(const Answer &A, Put &&Field)
{
    if (A.status != 302 || !A.body.empty())
        Field(std::string_view("Content-Type"), A.contentType);
    const ShieldFields shield = FieldsOf(A.shield);
    for (const HeaderField &field : shield.before)
        Field(field.name, field.value);
    if (!A.location.empty())
        Field(std::string_view("Location"), std::string_view(A.location));
    for (const auto &[name, value] : A.headers)
        Field(name, std::string_view(value));
    for (const HeaderField &field : shield.after)
        Field(field.name, field.value);
}

} // namespace KurzoShare
