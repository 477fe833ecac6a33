#pragma once
// The HTML of the admin's page of accounts: every account with its state and
// its forms (disable or enable, a new password, remove), and the form that adds one.

#include "store/AccountStore.h"

#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

inline constexpr std::string_view AdminAccountsPath = "/admin/accounts";
inline constexpr std::string_view AdminAccountsPrefix = "/admin/accounts/";

struct AdminView {
    std::string viewer, csrf;
    std::vector<Account> accounts;
    std::string notice, error;
};

std::string AdminAccountsPage(const AdminView &View);

} // namespace KurzoShare::Web
