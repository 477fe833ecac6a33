#include "admin/OpenAccounts.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace KurzoShare::Admin {

int Fail(int Status, std::string_view Text)
{
    std::fprintf(stderr, "kurzo-share: %.*s\n", static_cast<int>(Text.size()), Text.data());
    return Status;
}

std::unique_ptr<AccountDb> OpenAccounts(const std::string &Location, IfMissing Missing)
{
    std::error_code ec;
    const bool made = !IsPostgresLocation(Location) && !std::filesystem::exists(Location, ec);
    if (made && Missing == IfMissing::Refuse) {
        Fail(1, "there is no store at " + Location + "; give the right one with --db, or make it with"
                " kurzo-share user add NAME");
        return nullptr;
    }
    auto opened = OpenAccountDb(Location);
    if (auto *failed = std::get_if<StoreError>(&opened)) {
        Fail(1, "database " + DescribeLocation(Location) + ": " + failed->message);
        return nullptr;
    }
    if (made)
        std::fprintf(stderr, "kurzo-share: a new store was made at %s\n", Location.c_str());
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
