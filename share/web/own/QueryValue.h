#pragma once
// A value for a link's query, percent-encoded by libcurl: the pages' own
// links (a search kept across pages, the page to go back to after signing in).

#include <string>
#include <string_view>

namespace KurzoShare::Web {

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string EncodeQueryValue(std::string_view Value);

} // namespace KurzoShare::Web
