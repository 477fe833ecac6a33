// The readers of link files over any bytes: the first byte picks the format
// and the size of the pieces the rest is fed in. Lines only go forward; a
// row that passes a new link's checks is one the service may store; and
// CSV records written back read back the same.

#include "FuzzCheck.h"
#include "web/transfer/Csv.h"
#include "web/links/LinkCheck.h"
#include "web/transfer/LinkFormats.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

constexpr long long Now = 1'800'000'000;

std::vector<std::vector<std::string>> CsvRecords(std::string_view Text, std::size_t Piece, bool &Bad)
{
    KurzoShare::Web::CsvReader reader;
    std::vector<std::vector<std::string>> out;
    std::size_t at = 0, lastLine = 0;
    for (;;) {
        std::vector<std::string> fields;
        std::size_t line = 0;
        const auto step = reader.Next(fields, line);
        if (step == KurzoShare::Web::CsvReader::Step::Record) {
            KURZO_FUZZ_CHECK(line > lastLine);
            lastLine = line;
            out.push_back(std::move(fields));
        } else if (step == KurzoShare::Web::CsvReader::Step::NeedMore) {
            if (at >= Text.size())
                reader.End();
            else
                reader.Feed(Text.substr(at, Piece));
            at += Piece;
        } else {
            Bad = step == KurzoShare::Web::CsvReader::Step::Bad;
            return out;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char *>(Data + 1), Size - 1);
    const std::size_t piece = 1 + (Data[0] >> 3);

    bool bad = false;
    const auto records = CsvRecords(rest, piece, bad);
    if (!bad) {
        std::string written;
        for (const auto &record : records) {
            std::vector<std::string_view> views(record.begin(), record.end());
            KurzoShare::Web::CsvReader::Append(written, views);
        }
        bool badAgain = false;
        KURZO_FUZZ_CHECK(CsvRecords(written, piece, badAgain) == records);
        KURZO_FUZZ_CHECK(!badAgain);
    }

    using KurzoShare::Web::LinkFormat;
    constexpr LinkFormat formats[] = {LinkFormat::Auto, LinkFormat::KurzoCsv, LinkFormat::KurzoNdjson,
                                      LinkFormat::Yourls, LinkFormat::Shlink, LinkFormat::Kutt};
    KurzoShare::Web::LinkReader reader(formats[Data[0] % 6], Now);
    KurzoShare::ShareRules rules;
    rules.ownHosts.push_back({"127.0.0.1", 8731});
    std::size_t at = 0, lastLine = 0;
    for (;;) {
        KurzoShare::Web::ReadRow row;
        const auto step = reader.Next(row);
        if (step == KurzoShare::Web::LinkReader::Step::NeedMore) {
            if (at >= rest.size())
                reader.End();
            else
                reader.Feed(rest.substr(at, piece));
            at += piece;
            continue;
        }
        if (step != KurzoShare::Web::LinkReader::Step::Row) {
            KURZO_FUZZ_CHECK(step == KurzoShare::Web::LinkReader::Step::Done || !reader.Problem().empty());
            break;
        }
        KURZO_FUZZ_CHECK(row.line > lastLine);
        lastLine = row.line;
        const auto *link = std::get_if<KurzoShare::LinkRecord>(&row.row);
        if (!link || KurzoShare::Web::CheckNewLink(*link, rules, Now))
            continue;
        KURZO_FUZZ_CHECK(KurzoShare::IsUtf8(link->longLink));
        for (const unsigned char c : link->longLink + link->code)
            KURZO_FUZZ_CHECK(c >= 0x20 && c != 0x7f);
        KURZO_FUZZ_CHECK(link->visits >= 0 && link->createdAt >= 0);
    }
    return 0;
}
