#pragma once
// The API's paths and body bounds, which its route groups and their tests share.

#include <cstddef>
#include <string_view>

namespace KurzoShare::Web {

// The largest request body the API reads; every other route takes none.
inline constexpr std::size_t MaxApiBodyBytes = 16 * 1024;
inline constexpr std::string_view LinksPath = "/api/v1/links";
inline constexpr std::string_view ExportPath = "/api/v1/links/export";
inline constexpr std::string_view ImportPath = "/api/v1/links/import";
inline constexpr std::string_view VisitsSuffix = "/visits";
inline constexpr std::string_view WebhooksPath = "/api/v1/webhooks";
inline constexpr std::string_view BulkPath = "/api/v1/links/bulk";
// A bulk request's body: a thousand codes on a long domain name each.
inline constexpr std::size_t MaxBulkBodyBytes = 128 * 1024;
// The largest import body; a larger file goes through "kurzo-share import".
inline constexpr std::size_t MaxImportBodyBytes = 1024 * 1024;

} // namespace KurzoShare::Web
