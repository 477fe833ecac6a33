#pragma once
// What Beast's parser lets through but a request must not have (RFC 9112):
// it refuses a header line without a colon, a space before the colon and
// two different Content-Length values itself.

#include <boost/beast/http/fields.hpp>

#include <string_view>

namespace KurzoShare::Http {

// Nothing when the head may be served; else why it is refused (400 and a close).
const char *StrictHeadProblem(std::string_view RawHead, const boost::beast::http::fields &Fields,
                              unsigned Version);

} // namespace KurzoShare::Http
