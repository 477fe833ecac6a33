

/*
 * Serves the admin's link export and import routes. An export checks the method, passes the admin
 * check, then starts the store's full read into an ExportFeed that writes to a BodyPipe; the
 * answer's body reads from that same pipe, so rows stream out while the store reads. exports_ is
 * shared with each feed and caps how many exports run at once. An import reads the whole body with
 * a LinkReader and refuses rows that fail to parse or to fit their domain. It hands the rest to
 * the store's writer, then merges the store's refusals with its own and lists them in body order.
 */
#include "web/transfer/TransferApi.h"

#include "web/guard/Cors.h"
#include "web/links/Domains.h"
#include "web/reply/ApiError.h"
#include "web/routes/ApiPaths.h"
#include "web/reply/ApiJson.h"
#include "web/transfer/ExportFeed.h"
#include "web/links/LinkCheck.h"
#include "web/transfer/LinkExport.h"
#include "web/transfer/LinkFormats.h"
#include "web/links/LinkJson.h"
#include "web/routes/WebConfig.h"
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

TransferApi::TransferApi(const WebParts &Parts) : parts_(Parts), asker_(Parts.config.apiToken, Parts.config.viewers, Parts.presence, Parts.domains) {}

const CorsPolicy &TransferApi::Cors() const
{
    return parts_.config.cors;
}

void TransferApi::AddTo(RouteTable &Table)
{
    // The export route is added as it is; only the import route gets a body limit and a check that
    // runs before its body.
    Table.Add(std::string(ExportPath), CorsAfter<&TransferApi::Export>(*this));
    Route importing = CorsAfter<&TransferApi::Import>(*this);
    importing.postBody = MaxImportBodyBytes;
    // The route's Self is cast back to TransferApi, so it must point at this object; WriteCheck
    // runs before the body is taken.
    importing.beforeBody = [](void *Self, const Request &Req) { return static_cast<TransferApi *>(Self)->asker_.WriteCheck(Req); };
    Table.Add(std::string(ImportPath), importing);
}

// Every link moves in or out only for an admin: the token file's token or an admin account's key.
void TransferApi::Export(const Request &Req, AnswerDone Done)
{
    // HEAD passes here so that ExportAll can answer it with the headers alone.
    if (Req.method != "GET" && Req.method != "HEAD")
        return Done(JsonMethodNotAllowed("GET, HEAD"));
    // Req lives until Done is called, wherever the asker is answered.
    asker_.AsAdmin(Req, std::move(Done), [this, &Req](AnswerDone Done) { ExportAll(Req, std::move(Done)); });
}

void TransferApi::ExportAll(const Request &Req, AnswerDone Done)
{
    // An empty format means NDJSON; only "csv" picks CSV.
    const std::string format = QueryField(Req.query, "format");
    if (format != "ndjson" && format != "csv" && !format.empty())
        return Done(JsonError(400, "format 只能是 ndjson 或 csv。", "invalid_format"));
    const bool csv = format == "csv";
    auto pipe = std::make_shared<BodyPipe>();
    Answer reply = MakeAnswer(200, {}, Shield::Json);
    reply.contentType = csv ? CsvType : NdjsonType;
    reply.headers.emplace_back("Content-Disposition",
                               csv ? "attachment; filename=\"links.csv\"" : "attachment; filename=\"links.ndjson\"");
    // The answer's body is the reading end of the pipe that the feed started below writes into.
    reply.stream = std::make_shared<BodyReader>(pipe);
    // HEAD returns before taking an export slot, so it starts no store read and leaves the pipe
    // without a writer.
    if (Req.method == "HEAD")
        return Done(std::move(reply));
    // fetch_add returns the count before this export. With MaxExports 1, a second export sees 1,
    // gives its increment back and gets 503. exports_ is handed to the feed rather than released
    // at the end of this method.
    if (exports_->fetch_add(1) >= MaxExports) {
        exports_->fetch_sub(1);
        Answer busy = JsonError(503, "正在导出，请稍后再试。", "export_busy");
        busy.headers.emplace_back("Retry-After", "5");
        return Done(std::move(busy));
    }
    // A CSV body starts with the header row; an NDJSON body starts empty.
    auto feed = ExportFeed::Start(pipe, LinkExporter(csv ? ExportFormat::Csv : ExportFormat::Ndjson, parts_.domains,
                                                     NowSeconds()),
                                  csv ? std::string(CsvHeader()) : std::string(), exports_);
    // The feed and log are captured by value, so both outlive this call. The finishing callback
    // logs any store error and tells the feed whether the read ended with a count.
    parts_.store.ExportAll([feed](LinkRecord &&Link) { return feed->Row(std::move(Link)); },
                     [feed, log = parts_.log](StoreResult<long long> Given) {
        if (const auto *error = std::get_if<StoreError>(&Given))
            LogStore(log, *error);
        feed->Done(std::holds_alternative<long long>(Given));
    });
    // The 200 goes out while the store is still reading; a later store failure can reach the
    // client only through the feed.
    Done(std::move(reply));
}

void TransferApi::Import(const Request &Req, AnswerDone Done)
{
    if (Req.method != "POST")
        return Done(JsonMethodNotAllowed("POST"));
    // Same admin gate as Export; Req outlives the deferred ImportAll.
    asker_.AsAdmin(Req, std::move(Done), [this, &Req](AnswerDone Done) { ImportAll(Req, std::move(Done)); });
}

void TransferApi::ImportAll(const Request &Req, AnswerDone Done)
{
    const std::string name = QueryField(Req.query, "format");
    // With no format given, the reader picks one. FormatNamed yields nothing for an unknown name,
    // which gives a 400.
    auto format = FormatNamed(name.empty() ? "auto" : name);
    if (!format)
        return Done(JsonError(400, "format 只能是 kurzo-csv、kurzo-ndjson、yourls、shlink、kutt 或 auto。", "invalid_format"));
    const long long now = NowSeconds();
    // The whole body is fed and ended before the first Next, so every row comes from a complete
    // input.
    LinkReader reader(*format, now);
    reader.Feed(Req.body);
    reader.End();
    std::vector<LinkRecord> records;
    std::vector<std::size_t> lines;
    json refused = json::array();
    long long rows = 0, refusedCount = 0;
    // Every refusal is counted, but only the first MaxListedRefusals are listed.
    const auto refuse = [&](std::size_t Line, const std::string &Code, const std::string &Reason) {
        ++refusedCount;
        if (refused.size() < MaxListedRefusals)
            refused.push_back({{"line", Line}, {"code", Code}, {"reason", Reason}});
    };
    for (;;) {
        ReadRow row;
        const auto step = reader.Next(row);
        // One unreadable step fails the whole import with 400, even after good rows, and nothing
        // is stored.
        if (step == LinkReader::Step::Bad)
            return Done(JsonError(400, "无法读取导入的内容：" + reader.Problem(), "invalid_import"));
        if (step != LinkReader::Step::Row)
            break;
        // rows counts every row read, refused or not.
        ++rows;
        // A row that could not be made a link carries its reason in place of a record.
        if (auto *why = std::get_if<std::string>(&row.row)) {
            refuse(row.line, row.code, *why);
            continue;
        }
        LinkRecord &record = std::get<LinkRecord>(row.row);
        if (auto why = PutOnItsDomain(record, *parts_.domains)) {
            refuse(row.line, record.code, *why);
            continue;
        }
        // records and lines grow together, so a store refusal's index finds its body line.
        records.push_back(std::move(record));
        lines.push_back(row.line);
    }
    // Each row is checked on the store's writer, as a new link: not on this thread.
    parts_.store.ImportRecords(
        std::move(records), NewLinkRowCheck(parts_.config.rules),
        [Done = std::move(Done), lines = std::move(lines), refused = std::move(refused), rows, refusedCount,
         formatName = std::string(FormatName(reader.Format())), log = parts_.log](StoreResult<ImportReport> Report) mutable {
            // A store failure answers 503 for the whole import; the refusals gathered while
            // reading are not returned.
            if (const auto *error = std::get_if<StoreError>(&Report)) {
                LogStore(log, *error);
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
            // rows is every row read. refused adds reader, domain and store refusals; added,
            // present and clashes come from the store.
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
