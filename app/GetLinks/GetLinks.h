#pragma once
// The link service client: encode a text for a query, fetch an address as
// text, and cut the short link out of the share page's answer.
// Every operation hands its text back through an output parameter and never
// throws; a failed fetch is empty text.

#include <QString>
#include <QStringView>

#include <chrono>
#include <cstddef>
#include <stop_token>

namespace GetLinks {

inline constexpr const char *AgentName =
    "Mozilla/5.0 (Windows NT 5.1) AppleWebKit/535.11 (KHTML, like Gecko) "
    "Chrome/17.0.963.84 Safari/535.11 SE 2.X MetaSr 1.0";

inline constexpr std::size_t ReadChunkBytes = 64 * 1024;

// Bounds of one fetch. The defaults are what the program uses; tests shorten them.
struct FetchLimits {
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    long maxRedirects = 10;
    std::chrono::milliseconds connectTimeout{10'000};
    // A transfer that moves no byte for this long is abandoned.
    std::chrono::milliseconds stallTimeout{20'000};
    std::chrono::milliseconds totalTimeout{45'000};
};

// Query-value encoding: unreserved ASCII kept, space as "+", everything else
// as upper-case "%XX" groups of the character's UTF-8 bytes.
void UrlEncodeText(const QString &Text, QString &Encoded);

// GET an http or https address and decode its body with the locale's
// character set. Empty on failure; a transfer that breaks off (including at
// the body bound) keeps what arrived. A stop request ends it within a second
// and gives empty text.
void FetchPageText(const QString &Url, QString &Page, std::stop_token Stop = {},
                   const FetchLimits &Limits = {});

// Cut the short-link candidate out of an answer page (no network).
void CutShortUrl(QStringView Page, QString &Candidate);

// Fetch the share request address and cut its candidate.
void ExtractShortUrl(const QString &Url, QString &Candidate, std::stop_token Stop = {},
                     const FetchLimits &Limits = {});

} // namespace GetLinks
