#pragma once
// Links as the release before managed links kept them (schema 1: visits and
// aliases, nothing more), made from that release's own statements, in an
// SQLite file or a PostgreSQL database: what the upgrade to rules, tags and
// claimed codes starts from.

#include <filesystem>
#include <string>
#include <vector>

namespace KurzoTest {

struct SchemaOneLink {
    std::string code, longUrl;
    long long createdAt = 0;
    long long visits = 0;
    bool alias = false;
};

// Writes File with Links in it; empty on success, otherwise why not.
std::string WriteSchemaOneFile(const std::filesystem::path &File, const std::vector<SchemaOneLink> &Links);

// The statements that make that release's PostgreSQL tables, and an INSERT of Links, for psql.
std::string SchemaOnePostgresSql(const std::vector<SchemaOneLink> &Links);

} // namespace KurzoTest
