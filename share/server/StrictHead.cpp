#include "server/StrictHead.h"

namespace KurzoShare::Http {

namespace http = boost::beast::http;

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
    return nullptr;
}

} // namespace KurzoShare::Http
