#include "admin/ImportFile.h"

#include "web/links/Domains.h"
#include "web/links/LinkCheck.h"
#include "web/links/LinkJson.h"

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

// The reader's rows, fed from the file as it asks for more.
class FileRows {
public:
    FileRows(std::istream &In, Web::LinkReader &Reader) : in_(In), reader_(Reader), bytes_(ReadBytes, '\0') {}

    // Row, Done, or Bad: the reader's Problem, or the file could not be read (Unreadable).
    Web::LinkReader::Step Next(Web::ReadRow &Row)
    {
        for (;;) {
            const auto step = reader_.Next(Row);
            if (step != Web::LinkReader::Step::NeedMore)
                return step;
            if (!more_)
                return Web::LinkReader::Step::Done;
            in_.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
            const auto got = static_cast<std::size_t>(in_.gcount());
            if (in_.bad()) {
                unreadable_ = true;
                return Web::LinkReader::Step::Bad;
            }
            reader_.Feed(std::string_view(bytes_.data(), got));
            if (got < bytes_.size()) {
                reader_.End();
                more_ = false;
            }
        }
    }
    std::string Problem() const { return unreadable_ ? "cannot read the file" : reader_.Problem(); }

private:
    std::istream &in_;
    Web::LinkReader &reader_;
    std::string bytes_;
    bool more_ = true, unreadable_ = false;
};

} // namespace

StoreResult<ImportTally> ImportFile(std::istream &In, LinkStore &Target, const ImportFileOptions &Options)
{
    const long long now = NowSeconds();
    Web::LinkReader reader(Options.format, now);
    ImportTally tally;
    Batch batch;
    const std::size_t room = std::min<std::size_t>(Options.batch, 100'000);
    batch.records.reserve(room);
    // Most files name few hosts, and each is mapped once rather than for every row.
    HostVerdicts hosts;
    // Only names are looked at: the scheme and base of short links play no part here.
    const Web::Domains names(Options.domains.size() >= 2 ? Options.domains : std::vector<std::string>{}, "http", {});
    std::optional<InFlight> flight;
    FileRows rows(In, reader);
    const auto refuse = [&](std::size_t Line, std::string Code, std::string Reason) {
        ++tally.counts.refused;
        if (Options.refused)
            Options.refused({Line, std::move(Code), std::move(Reason)});
    };
    for (;;) {
        Web::ReadRow row;
        const auto step = rows.Next(row);
        if (step == Web::LinkReader::Step::Bad) {
            // What was read before stays stored; the tally says how far it came.
            if (auto error = Settle(flight, tally, Options))
                return *error;
            return StoreError{rows.Problem()};
        }
        if (step == Web::LinkReader::Step::Done)
            break;
        ++tally.rows;
        if (auto *why = std::get_if<std::string>(&row.row)) {
            refuse(row.line, {}, std::move(*why));
            continue;
        }
        auto &record = std::get<LinkRecord>(row.row);
        if (auto why = Web::PutOnItsDomain(record, names)) {
            refuse(row.line, record.code, std::move(*why));
            continue;
        }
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

StoreResult<std::vector<std::string>> DomainsNamed(std::istream &In, Web::LinkFormat Format, std::size_t Enough)
{
    Web::LinkReader reader(Format, 0);
    FileRows rows(In, reader);
    std::vector<std::string> named;
    while (named.size() < Enough) {
        Web::ReadRow row;
        const auto step = rows.Next(row);
        if (step == Web::LinkReader::Step::Bad)
            return StoreError{rows.Problem()};
        if (step == Web::LinkReader::Step::Done)
            break;
        const auto *record = std::get_if<LinkRecord>(&row.row);
        if (record == nullptr || record->domain.empty())
            continue;
        std::string folded = Web::DomainName(record->domain).value_or(record->domain);
        if (std::find(named.begin(), named.end(), folded) == named.end())
            named.push_back(std::move(folded));
    }
    return named;
}

} // namespace KurzoShare::Admin
