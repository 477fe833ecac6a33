#pragma once
// The files links move in: this service's own CSV and NDJSON (what the
// export writes), and the CSV that other link services export (YOURLS,
// Shlink, Kutt). Each is read by its header's column names; a row that cannot
// be a link is given with its line and why, and reading goes on.

#include "store/LinkStore.h"
#include "web/transfer/Csv.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace KurzoShare::Web {

enum class LinkFormat { KurzoCsv, KurzoNdjson, Yourls, Shlink, Kutt, Auto };

// "kurzo-csv", "kurzo-ndjson", "yourls", "shlink", "kutt", "auto".
std::optional<LinkFormat> FormatNamed(std::string_view Name);
std::string_view FormatName(LinkFormat Format);

struct ReadRow {
    std::size_t line = 0; // where the row begins, from 1
    std::variant<LinkRecord, std::string> row; // the link, or why the row is none
    std::string code; // a refused row's code as written, where its column could be read; else empty
};

class LinkReader {
public:
    // Now stands in for a missing creation time.
    LinkReader(LinkFormat Format, long long Now);

    void Feed(std::string_view Bytes);
    void End();

    enum class Step { Row, NeedMore, Done, Bad };
    // Bad: the file cannot be read on (Problem says why, with its line).
    Step Next(ReadRow &Out);
    const std::string &Problem() const { return problem_; }
    // Known once the first row or the header has been read.
    LinkFormat Format() const { return format_; }

private:
    Step NextCsv(ReadRow &Out);
    Step NextJsonLine(ReadRow &Out);
    bool TakeHeader(const std::vector<std::string> &Names);

public:
    // What a CSV column holds, found by its header's name.
    enum class Column { Ignored, Code, Target, Created, Visits, Tags, Expires, MaxVisits, Password, Status, Forward, Domain };

private:
    bool Decide();
    LinkFormat format_;
    long long now_;
    CsvReader csv_;
    std::vector<Column> columns_; // by place; empty until the header is read
    char tagSeparator_ = '|';
    std::string text_;            // NDJSON bytes not yet read, and the first bytes while the format is open
    std::size_t textAt_ = 0;
    std::size_t line_ = 1;        // NDJSON: of the byte at textAt_
    bool open_;                   // Auto, before the first bytes decided
    bool ended_ = false, failed_ = false;
    std::string problem_;
    std::vector<std::string> fields_;
};

} // namespace KurzoShare::Web
