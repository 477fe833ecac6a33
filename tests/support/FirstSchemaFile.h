#pragma once
// An SQLite links file as the first kurzo-share wrote it, before visits,
// aliases or anything else were kept: what upgrades and imports start from.

#include <filesystem>
#include <string>
#include <vector>

namespace KurzoTest {

struct FirstSchemaLink {
    std::string code;    // seven letters, as that schema demands
    std::string longUrl;
    long long createdAt = 0;
};

// Writes File with Links in it; empty on success, otherwise why not.
std::string WriteFirstSchemaFile(const std::filesystem::path &File, const std::vector<FirstSchemaLink> &Links);

} // namespace KurzoTest
