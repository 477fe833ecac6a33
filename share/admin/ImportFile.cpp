#include "admin/ImportFile.h"

#include "web/LinkCheck.h"
#include "web/LinkJson.h"

#include <algorithm>
#include <future>
#include <optional>
#include <vector>

namespace KurzoShare::Admin {
namespace {

constexpr std::size_t ReadBytes = 64 * 1024;

struct Batch {
    std::vector<LinkRecord> records;
    std::vector<std::size_t> lines; // each record's line
};

// The batch given to the store; its answer comes later.
struct InFlight {
    std::future<StoreResult<ImportReport>> answer;
    std::vector<std::size_t> lines;
};

InFlight Send(LinkStore &Target, Batch &Rows)
{
    auto promise = std::make_shared<std::promise<StoreResult<ImportReport>>>();
    InFlight flight{promise->get_future(), std::move(Rows.lines)};
    // Every row was checked as it was read; the store's own checks still apply.
    Target.ImportRecords(std::move(Rows.records), {},
                         [promise](StoreResult<ImportReport> Report) { promise->set_value(std::move(Report)); });
    Rows = {};
    return flight;
}

std::optional<StoreError> Settle(std::optional<InFlight> &Flight, ImportTally &Tally, const ImportFileOptions &Options)
{
    if (!Flight)
        return std::nullopt;
    auto done = Flight->answer.get();
    const auto lines = std::move(Flight->lines);
    Flight.reset();
    if (auto *error = std::get_if<StoreError>(&done))
        return *error;
    const auto &report = std::get<ImportReport>(done);
    Tally.counts.added += report.counts.added;
    Tally.counts.present += report.counts.present;
    Tally.counts.clashes += report.counts.clashes;
    Tally.counts.refused += static_cast<long long>(report.refused.size());
    if (Options.refused)
        for (const auto &row : report.refused)
            Options.refused({lines[row.index], row.code, row.reason});
    if (Options.progress)
        Options.progress(Tally);
    return std::nullopt;
}

} // namespace

StoreResult<ImportTally> ImportFile(std::istream &In, LinkStore &Target, const ImportFileOptions &Options)
{
    const long long now = Web::NowSeconds();
    Web::LinkReader reader(Options.format, now);
    ImportTally tally;
    Batch batch;
    const std::size_t room = std::min<std::size_t>(Options.batch, 100'000);
    batch.records.reserve(room);
    // Most files name few hosts, and each is mapped once rather than for every row.
    HostVerdicts hosts;
    std::optional<InFlight> flight;
    std::string bytes(ReadBytes, '\0');
    const auto refuse = [&](std::size_t Line, std::string Code, std::string Reason) {
        ++tally.counts.refused;
        if (Options.refused)
            Options.refused({Line, std::move(Code), std::move(Reason)});
    };
    for (bool more = true;;) {
        Web::ReadRow row;
        const auto step = reader.Next(row);
        if (step == Web::LinkReader::Step::Bad) {
            // What was read before stays stored; the tally says how far it came.
            if (auto error = Settle(flight, tally, Options))
                return *error;
            return StoreError{reader.Problem()};
        }
        if (step == Web::LinkReader::Step::Done)
            break;
        if (step == Web::LinkReader::Step::NeedMore) {
            if (!more)
                break;
            In.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            const auto got = static_cast<std::size_t>(In.gcount());
            if (In.bad())
                return StoreError{"cannot read the file"};
            reader.Feed(std::string_view(bytes.data(), got));
            if (got < bytes.size()) {
                reader.End();
                more = false;
            }
            continue;
        }
        ++tally.rows;
        if (auto *why = std::get_if<std::string>(&row.row)) {
            refuse(row.line, {}, std::move(*why));
            continue;
        }
        auto &record = std::get<LinkRecord>(row.row);
        record.domain.clear(); // this command knows no domains: every link comes in on the default
        if (auto refusal = Web::CheckNewLink(record, Options.rules, now, hosts)) {
            refuse(row.line, record.code, std::move(refusal->reason));
            continue;
        }
        batch.records.push_back(std::move(record));
        batch.lines.push_back(row.line);
        if (batch.records.size() >= Options.batch) {
            if (auto error = Settle(flight, tally, Options))
                return *error;
            flight = Send(Target, batch);
            batch.records.reserve(room);
        }
    }
    if (auto error = Settle(flight, tally, Options))
        return *error;
    if (!batch.records.empty()) {
        flight = Send(Target, batch);
        if (auto error = Settle(flight, tally, Options))
            return *error;
    }
    tally.format = reader.Format();
    return tally;
}

} // namespace KurzoShare::Admin
