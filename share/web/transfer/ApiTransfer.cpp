// Links moving out and in through the API: GET /api/v1/links/export streams
// every link as NDJSON or CSV while the store reads them; POST
// /api/v1/links/import takes a body of either, or of another link service's
// CSV, and stores its rows as new links with their codes.

#include "web/reply/ApiError.h"
#include "web/reply/ApiJson.h"
#include "web/transfer/ExportFeed.h"
#include "web/links/LinkCheck.h"
#include "web/transfer/LinkExport.h"
#include "web/transfer/LinkFormats.h"
#include "web/links/LinkJson.h"
#include "web/WebService.h"
#include "request/BodyPipe.h"

#include <algorithm>
#include <memory>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

// An export holds a read connection for its whole length: one at a time, the rest for redirects.
constexpr int MaxExports = 1;
// Refused rows listed in an import's answer; the rest are counted.
constexpr std::size_t MaxListedRefusals = 1000;

} // namespace

std::optional<Answer> WebService::AdminRefusal(const Request &Req) const
{
    return ApiWriteCheck(Req);
}

// Every link moves in or out only for an admin: the token file's token or an admin account's key.
void WebService::AsAdmin(const Request &Req, AnswerDone Done, void (WebService::*Then)(const Request &, AnswerDone))
{
    // Req lives until Done is called, wherever the viewer is answered.
    ApiViewer(Req, std::move(Done), [this, &Req, Then](std::optional<Viewer> Who, AnswerDone Done) mutable {
        if (auto refusal = WriteRefusal(Who))
            return Done(std::move(*refusal));
        if (!Who->admin)
            return Done(JsonError(403, "导出和导入所有短网址需要管理员的 API 密钥。", "admin_only"));
        (this->*Then)(Req, std::move(Done));
    });
}

void WebService::ApiExport(const Request &Req, AnswerDone Done)
{
    if (Req.method != "GET" && Req.method != "HEAD")
        return Done(JsonMethodNotAllowed("GET, HEAD"));
    if (auto refusal = AdminRefusal(Req))
        return Done(std::move(*refusal));
    AsAdmin(Req, std::move(Done), &WebService::ExportLinks);
}

void WebService::ExportLinks(const Request &Req, AnswerDone Done)
{
    const std::string format = QueryField(Req.query, "format");
    if (format != "ndjson" && format != "csv" && !format.empty())
        return Done(JsonError(400, "format 只能是 ndjson 或 csv。", "invalid_format"));
    const bool csv = format == "csv";
    auto pipe = std::make_shared<BodyPipe>();
    Answer reply = MakeAnswer(200, {}, Shield::Json);
    reply.contentType = csv ? CsvType : NdjsonType;
    reply.headers.emplace_back("Content-Disposition",
                               csv ? "attachment; filename=\"links.csv\"" : "attachment; filename=\"links.ndjson\"");
    reply.stream = std::make_shared<BodyReader>(pipe);
    if (Req.method == "HEAD")
        return Done(std::move(reply));
    if (exports_->fetch_add(1) >= MaxExports) {
        exports_->fetch_sub(1);
        Answer busy = JsonError(503, "正在导出，请稍后再试。", "export_busy");
        busy.headers.emplace_back("Retry-After", "5");
        return Done(std::move(busy));
    }
    auto feed = ExportFeed::Start(pipe, LinkExporter(csv ? ExportFormat::Csv : ExportFormat::Ndjson, domains_,
                                                     NowSeconds()),
                                  csv ? std::string(CsvHeader()) : std::string(), exports_);
    store_.ExportAll([feed](LinkRecord &&Link) { return feed->Row(std::move(Link)); },
                     [feed, log = log_](StoreResult<long long> Given) {
        if (const auto *error = std::get_if<StoreError>(&Given))
            if (log)
                log("store: " + error->message);
        feed->Done(std::holds_alternative<long long>(Given));
    });
    Done(std::move(reply));
}

void WebService::ApiImport(const Request &Req, AnswerDone Done)
{
    if (Req.method != "POST") {
        Answer refused = JsonMethodNotAllowed("POST");
        return Done(std::move(refused));
    }
    if (auto refusal = AdminRefusal(Req))
        return Done(std::move(*refusal));
    AsAdmin(Req, std::move(Done), &WebService::ImportLinks);
}

void WebService::ImportLinks(const Request &Req, AnswerDone Done)
{
    const std::string name = QueryField(Req.query, "format");
    auto format = FormatNamed(name.empty() ? "auto" : name);
    if (!format)
        return Done(JsonError(400, "format 只能是 kurzo-csv、kurzo-ndjson、yourls、shlink、kutt 或 auto。", "invalid_format"));
    const long long now = NowSeconds();
    LinkReader reader(*format, now);
    reader.Feed(Req.body);
    reader.End();
    std::vector<LinkRecord> records;
    std::vector<std::size_t> lines;
    json refused = json::array();
    long long rows = 0, refusedCount = 0;
    const auto refuse = [&](std::size_t Line, const std::string &Code, const std::string &Reason) {
        ++refusedCount;
        if (refused.size() < MaxListedRefusals)
            refused.push_back({{"line", Line}, {"code", Code}, {"reason", Reason}});
    };
    for (;;) {
        ReadRow row;
        const auto step = reader.Next(row);
        if (step == LinkReader::Step::Bad)
            return Done(JsonError(400, "无法读取导入的内容：" + reader.Problem(), "invalid_import"));
        if (step != LinkReader::Step::Row)
            break;
        ++rows;
        if (auto *why = std::get_if<std::string>(&row.row)) {
            refuse(row.line, {}, *why);
            continue;
        }
        LinkRecord &record = std::get<LinkRecord>(row.row);
        if (auto why = PutOnItsDomain(record, *domains_)) {
            refuse(row.line, record.code, *why);
            continue;
        }
        records.push_back(std::move(record));
        lines.push_back(row.line);
    }
    // Each row is checked on the store's writer, as a new link: not on this thread.
    store_.ImportRecords(
        std::move(records), NewLinkRowCheck(config_.rules),
        [Done = std::move(Done), lines = std::move(lines), refused = std::move(refused), rows, refusedCount,
         formatName = std::string(FormatName(reader.Format())), log = log_](StoreResult<ImportReport> Report) mutable {
            if (const auto *error = std::get_if<StoreError>(&Report)) {
                if (log)
                    log("store: " + error->message);
                return Done(JsonError(503, "暂时无法保存，请稍后再试。", "store_unavailable"));
            }
            const auto &report = std::get<ImportReport>(Report);
            for (const auto &row : report.refused) {
                ++refusedCount;
                if (refused.size() < MaxListedRefusals)
                    refused.push_back({{"line", lines[row.index]}, {"code", row.code}, {"reason", row.reason}});
            }
            // Listed in the order of the body, whichever step refused them.
            std::sort(refused.begin(), refused.end(),
                      [](const json &A, const json &B) { return A["line"].get<long long>() < B["line"].get<long long>(); });
            Done(JsonReply(200, json{{"format", formatName},
                                     {"rows", rows},
                                     {"added", report.counts.added},
                                     {"present", report.counts.present},
                                     {"clashes", report.counts.clashes},
                                     {"refused", refusedCount},
                                     {"refusedRows", std::move(refused)}}));
        });
}

} // namespace KurzoShare::Web
