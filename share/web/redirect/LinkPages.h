#pragma once
// The pages a short link shows instead of its redirect: gone (past its
// expiry or its visit limit) and the password form, in the web face's look.

#include <string>
#include <string_view>

namespace KurzoShare::Web {

inline constexpr std::string_view UnlockPrefix = "/unlock/";

// Reason is GoneReason's: "expired" or "visitLimit".
std::string GonePage(std::string_view Reason);

// The form posts to /unlock/CODE with the short link's query kept; Error, when given, says why again.
std::string PasswordPage(std::string_view Code, std::string_view Query, std::string_view Error);

} // namespace KurzoShare::Web
