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

// The QR code of Text as SVG, or empty when none can hold it.
std::string QrSvgOf(std::string_view Text);

} // namespace KurzoShare::Web
