#include "web/LinkExport.h"

#include "web/Csv.h"
#include "web/LinkJson.h"
#include "web/WebPage.h"

#include <string_view>

namespace KurzoShare::Web {

std::string_view CsvHeader()
{
    return "code,shortUrl,longUrl,createdAt,visits,tags,expiresAt,maxVisits,passwordProtected,redirectStatus,"
           "forwardQuery,domain\r\n";
}

LinkExporter::LinkExporter(ExportFormat Format, std::string Base, long long Now)
    : format_(Format), base_(std::move(Base)), now_(Now)
{
}

LinkExporter::LinkExporter(ExportFormat Format, std::shared_ptr<const Domains> Names, long long Now)
    : format_(Format), names_(std::move(Names)), now_(Now)
{
}

void LinkExporter::Append(std::string &Out, const LinkRecord &Link)
{
    const std::string Base = names_ ? names_->BaseOf(Link.domain) : base_;
    const std::string domain = names_ ? std::string(names_->NameOf(Link.domain)) : Link.domain;
    if (format_ == ExportFormat::Ndjson) {
        FillLinkRecordJson(line_, Link, Base, Link.visits, now_);
        if (names_)
            line_["domain"] = domain;
        Out += line_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        Out += '\n';
        return;
    }
    std::string tags;
    for (const auto &tag : Link.tags) {
        if (!tags.empty())
            tags += '|';
        tags += tag;
    }
    const auto &rules = Link.rules;
    const std::string created = IsoTime(Link.createdAt);
    const std::string expires = rules.expiresAt ? IsoTime(*rules.expiresAt) : std::string();
    const std::string visits = std::to_string(Link.visits);
    const std::string maxVisits = rules.maxVisits ? std::to_string(*rules.maxVisits) : std::string();
    const std::string status = std::to_string(rules.redirectStatus);
    const std::string shortUrl = Base + "/" + Link.code;
    CsvReader::Append(Out, {Link.code, shortUrl, Link.longLink, created, visits, tags, expires, maxVisits,
                            rules.passwordHash.empty() ? "false" : "true", status,
                            rules.forwardQuery ? "true" : "false", domain});
}

} // namespace KurzoShare::Web
