#include "server/StrictHead.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace KurzoShare::Http {

namespace http = boost::beast::http;

namespace {

// A body is framed only by a final "chunked" coding; any other coding list
// leaves its length to whoever reads it next, which is how one request hides
// another behind a proxy (RFC 9112, 6.3). Content-Length beside it is the
// same disagreement, and so is a coding an HTTP/1.0 peer cannot send.
const char *TransferCodingProblem(const http::fields &Fields, unsigned Version)
{
    auto [first, last] = Fields.equal_range(http::field::transfer_encoding);
    if (first == last)
        return nullptr;
    if (Version < 11)
        return "Transfer-Encoding in HTTP/1.0";
    if (Fields.count(http::field::content_length) > 0)
        return "Transfer-Encoding with Content-Length";
    std::size_t codings = 0, chunked = 0;
    bool finalChunked = false;
    for (; first != last; ++first) {
        const http::opt_token_list list{first->value()};
        if (!http::validate_list(list))
            return "malformed Transfer-Encoding";
        for (const auto coding : list) {
            ++codings;
            finalChunked = boost::beast::iequals(coding, "chunked");
            chunked += finalChunked ? 1 : 0;
        }
    }
    if (codings == 0 || !finalChunked || chunked > 1)
        return "final transfer coding is not chunked";
    return nullptr;
}

} // namespace

const char *StrictHeadProblem(std::string_view RawHead, const http::fields &Fields, unsigned Version)
{
    for (std::size_t i = 0; i < RawHead.size(); ++i) {
        const auto c = static_cast<unsigned char>(RawHead[i]);
        // A line that begins with white space continues the one before (obs-fold).
        if (c == '\n' && i + 1 < RawHead.size() && (RawHead[i + 1] == ' ' || RawHead[i + 1] == '\t'))
            return "obs-fold";
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F)
            return "control character";
    }
    if (Fields.count(http::field::content_length) > 1)
        return "more than one Content-Length";
    const std::size_t hosts = Fields.count(http::field::host);
    if (hosts > 1 || (Version >= 11 && hosts == 0))
        return "no single Host";
    return TransferCodingProblem(Fields, Version);
}

} // namespace KurzoShare::Http
