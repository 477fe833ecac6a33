#include "admin/OpenAccounts.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace KurzoShare::Admin {

int Fail(int Status, std::string_view Text)
{
    std::fprintf(stderr, "kurzo-share: %.*s\n", static_cast<int>(Text.size()), Text.data());
    return Status;
}

std::unique_ptr<AccountDb> OpenAccounts(const std::string &Location)
{
    auto opened = OpenAccountDb(Location);
    if (auto *failed = std::get_if<StoreError>(&opened)) {
        Fail(1, "database " + DescribeLocation(Location) + ": " + failed->message);
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<AccountDb>>(opened));
}

bool IsAccountName(std::string_view Name)
{
    return !Name.empty() && Name.size() <= 64 && std::all_of(Name.begin(), Name.end(), [](char C) {
        return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' || C == '_' ||
               C == '-';
    });
}

} // namespace KurzoShare::Admin
