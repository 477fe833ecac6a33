#pragma once
// Comma-separated values as RFC 4180 has them: fields in double quotes may
// hold commas, line breaks and doubled quotes; records end with CRLF or LF.
// Fed in pieces of any size, it gives whole records as they end, each with
// the line it began on. A record past the bound is an error, not a wait.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

inline constexpr std::size_t MaxCsvRecordBytes = 64 * 1024;

class CsvReader {
public:
    explicit CsvReader(std::size_t MaxRecord = MaxCsvRecordBytes) : max_(MaxRecord) {}

    void Feed(std::string_view Bytes) { pending_.append(Bytes); }
    // No more bytes: a last record without its line end is a record.
    void End() { ended_ = true; }

    enum class Step { Record, NeedMore, Done, Bad };
    // The next record into Fields with the line it began on (from 1). Bad:
    // Problem says why (an unclosed quote, a stray quote, too long); the
    // reader cannot go on after it.
    Step Next(std::vector<std::string> &Fields, std::size_t &Line);
    const std::string &Problem() const { return problem_; }

    // Fields as one CSV line with its CRLF, quoted where they need it.
    static void Append(std::string &Out, const std::vector<std::string_view> &Fields);
    // The same with every field that a spreadsheet would run as a formula
    // (one that begins with =, +, -, @, tab or CR) behind a "'", as OWASP
    // advises; so is one that begins with "'" itself, so that Unguarded
    // gives back every field as it was.
    static void AppendGuarded(std::string &Out, const std::vector<std::string_view> &Fields);
    static void AppendField(std::string &Out, std::string_view Field);

private:
    static void AppendFieldOf(std::string &Out, std::string_view Guard, std::string_view Field);

    std::string pending_;
    std::size_t at_ = 0;    // in pending_, where the next record begins
    std::size_t line_ = 1;  // of the byte at at_
    std::size_t max_;
    bool ended_ = false;
    bool failed_ = false;
    std::string problem_;
};

// A field of AppendGuarded as it was written: the "'" before =, +, -, @,
// tab, CR or "'" taken off. Any other field as it is, so that a file
// written before the guard (or by hand) reads as it always did.
std::string_view Unguarded(std::string_view Field);

} // namespace KurzoShare::Web
