#pragma once
// The HTML of the signed-in viewer's account page and of the pages its forms
// answer with: plain forms, each with the session's anti-forgery token; a new
// key or the recovery codes are shown once, selectable without script and
// copied with it.

#include "store/AccountStore.h"

#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

inline constexpr std::string_view AccountPath = "/account";
inline constexpr std::string_view AccountPrefix = "/account/";

struct AccountSession {
    SessionRow row;
    bool current = false; // the session this page was asked with
};

struct AccountView {
    std::string name, csrf;
    bool admin = false;
    std::vector<ApiKeyRow> keys;
    std::vector<AccountSession> sessions;
    bool secondFactor = false;
    long long recoveryLeft = 0;
    std::string notice, error;
};

std::string AccountPage(const AccountView &View);
// The key just made, shown this once.
std::string NewKeyPage(std::string_view KeyName, std::string_view Key);
// Setting up the second factor: the address as a QR code and as text, and the confirming code.
std::string TotpSetupPage(std::string_view Csrf, std::string_view OtpAuthUri, std::string_view SecretText,
                          std::string_view Error);
// The second factor is on: the recovery codes, shown this once.
std::string RecoveryCodesPage(const std::vector<std::string> &Codes);
// The password is changed and every session ended.
std::string PasswordChangedPage();

} // namespace KurzoShare::Web
