#pragma once
// The sign-in page at /login and the sign-out form: plain forms, no script,
// each with the anti-forgery token of its session.

#include <string>
#include <string_view>

namespace KurzoShare::Web {

inline constexpr std::string_view LoginPath = "/login";
inline constexpr std::string_view LogoutPath = "/logout";

// Name is shown again after a refusal; FormToken goes into the form's hidden field; Next
// (a path of this site, or empty) is where a sign-in goes on to.
// Notice says what was just done (signed out); empty: nothing.
std::string SignInPage(std::string_view Name, std::string_view FormToken, std::string_view Error,
                       std::string_view Next = {}, std::string_view Notice = {});
// The second step: the code of the authenticator app, or a recovery code, for the waiting
// sign-in of Pending.
std::string SecondFactorPage(std::string_view Pending, std::string_view FormToken, std::string_view Error,
                             std::string_view Next);
// For someone signed in already: who, and the sign-out button.
std::string SignedInPage(std::string_view Name, std::string_view FormToken);
// The sign-out form alone, for other pages to show.
std::string SignOutForm(std::string_view Name, std::string_view FormToken);

} // namespace KurzoShare::Web
