#pragma once
// Links written out as the export gives them: NDJSON, one API read object
// per line, or CSV under a header line. What LinkReader reads back.

#include "store/LinkStore.h"

#include <string>
#include <string_view>

namespace KurzoShare::Web {

enum class ExportFormat { Ndjson, Csv };

// The CSV's first line, with its CRLF: code, shortUrl, longUrl, createdAt,
// visits, tags ("|" between them), expiresAt, maxVisits, passwordProtected,
// redirectStatus, forwardQuery, domain.
std::string_view CsvHeader();

// Link appended to Out as one line of Format. Base is the short links' "http://HOST:PORT".
void AppendExported(std::string &Out, ExportFormat Format, const LinkRecord &Link, const std::string &Base,
                    long long Now);

} // namespace KurzoShare::Web
