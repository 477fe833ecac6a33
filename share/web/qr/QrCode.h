#pragma once
// QR codes of short links: libqrencode makes the matrix, which is written
// as SVG text or as a PNG (libpng).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

struct QrMatrix {
    int width = 0;                 // modules per side, without the quiet zone
    std::vector<std::uint8_t> dark; // width * width, row by row; 1 for a dark module
    bool Dark(int X, int Y) const { return dark[static_cast<std::size_t>(Y * width + X)] != 0; }
};

// Error correction M, the smallest version that holds Text. Empty when Text
// is empty or too long for any version.
std::optional<QrMatrix> EncodeQr(std::string_view Text);

// One path of the dark modules, with the standard 4-module quiet zone.
std::string QrSvg(const QrMatrix &Matrix);

// 8-bit grey, Scale pixels per module, with the quiet zone. Empty when libpng fails.
std::optional<std::string> QrPng(const QrMatrix &Matrix, int Scale = 8);

// What a link's QR code holds: its short link with a marker that the redirect counts as a scan
// (apart from clicks) and strips before it forwards the visit's query.
inline constexpr std::string_view ScanMarker = "_qr=1";
std::string ScanAddress(std::string_view ShortUrl);
// Whether a visit's query holds the marker as one of its pairs.
bool HasScanMarker(std::string_view Query);
// The query without the marker's pairs.
std::string WithoutScanMarker(std::string_view Query);

// The QR code of Text as SVG, or empty when none can hold it.
std::string QrSvgOf(std::string_view Text);

} // namespace KurzoShare::Web
