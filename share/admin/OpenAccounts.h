#pragma once
// What the account and key commands share: the store of "--db", opened, and
// the messages in one form ("kurzo-share: ...").

#include "admin/Commands.h"
#include "store/AccountStore.h"

#include <memory>
#include <string_view>

namespace KurzoShare::Admin {

// The account store at Location, or null after saying why.
std::unique_ptr<AccountDb> OpenAccounts(const std::string &Location);

// "kurzo-share: Text" on standard error; returns Status.
int Fail(int Status, std::string_view Text);

// 1..64 letters, digits, '.', '_' and '-'.
bool IsAccountName(std::string_view Name);

} // namespace KurzoShare::Admin
