#pragma once
// What the account and key commands share: the store of "--db", opened, and
// the messages in one form ("kurzo-share: ...").

#include "admin/Commands.h"
#include "store/AccountStore.h"

#include <memory>
#include <string_view>

namespace KurzoShare::Admin {

// Whether a command may make the store when there is none: only one that adds an account.
enum class IfMissing { Refuse, Create };

// The account store at Location, or null after saying why. An SQLite file that is not there is
// made only with IfMissing::Create (and that is said); else it is a failure, never an empty store.
std::unique_ptr<AccountDb> OpenAccounts(const std::string &Location, IfMissing Missing = IfMissing::Refuse);

// "kurzo-share: Text" on standard error; returns Status.
int Fail(int Status, std::string_view Text);

// 1..64 letters, digits, '.', '_' and '-'.
bool IsAccountName(std::string_view Name);

} // namespace KurzoShare::Admin
