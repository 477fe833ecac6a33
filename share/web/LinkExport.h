#pragma once
// Links written out as the export gives them: NDJSON, one API read object
// per line, or CSV under a header line. What LinkReader reads back.

#include "store/LinkStore.h"
#include "web/Domains.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

enum class ExportFormat { Ndjson, Csv };

// The CSV's first line, with its CRLF: code, shortUrl, longUrl, createdAt,
// visits, tags ("|" between them), expiresAt, maxVisits, passwordProtected,
// redirectStatus, forwardQuery, domain.
std::string_view CsvHeader();

// Links appended as lines of one format; Base is the short links' "http://HOST:PORT".
class LinkExporter {
public:
    LinkExporter(ExportFormat Format, std::string Base, long long Now);
    // Each link's short link and domain those of the domain it is on, as an API read gives them.
    LinkExporter(ExportFormat Format, std::shared_ptr<const Domains> Names, long long Now);
    void Append(std::string &Out, const LinkRecord &Link);

private:
    ExportFormat format_;
    std::string base_;
    std::shared_ptr<const Domains> names_; // none: every link on base_
    long long now_;
    nlohmann::json line_ = nlohmann::json::object(); // refilled for each link
};

} // namespace KurzoShare::Web
