#pragma once
// Links written out as the export gives them: NDJSON, one API read object
// per line, or CSV under a header line. What LinkReader reads back.

#include "store/LinkStore.h"
#include "web/links/Domains.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

enum class ExportFormat { Ndjson, Csv };

// The CSV's first line, with its CRLF: code, shortUrl, longUrl, createdAt,
// visits, tags ("|" between them), expiresAt, maxVisits, passwordProtected,
// redirectStatus, forwardQuery, domain.
std::string_view CsvHeader();

// Links appended as lines of one format; Base is the short links' "http://HOST:PORT".
// One exporter is used by one thread at a time.
class LinkExporter {
public:
    LinkExporter(ExportFormat Format, std::string Base, long long Now);
    // Each link's short link and domain those of the domain it is on, as an API read gives them.
    LinkExporter(ExportFormat Format, std::shared_ptr<const Domains> Names, long long Now);
    ~LinkExporter();
    LinkExporter(LinkExporter &&) noexcept;
    LinkExporter &operator=(LinkExporter &&) noexcept;

    void Append(std::string &Out, const LinkRecord &Link);

private:
    void AppendJson(std::string &Out, const LinkRecord &Link);
    void AppendCsv(std::string &Out, const LinkRecord &Link);
    const std::string &BaseOf(const std::string &Stored);
    const std::string &CreatedOf(long long When);

    ExportFormat format_;
    std::string base_;
    std::shared_ptr<const Domains> names_; // none: every link on base_
    long long now_;
    // The last link's domain and creation time as written: runs of links share them.
    std::optional<std::string> lastDomain_;
    std::string lastBase_;
    long long lastCreated_ = -1;
    std::string created_;
    struct JsonLine;
    std::unique_ptr<JsonLine> json_;
};

} // namespace KurzoShare::Web
