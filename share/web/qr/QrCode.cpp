#include "web/qr/QrCode.h"

#include <algorithm>

#include <png.h>
#include <qrencode.h>

#include <memory>

namespace KurzoShare::Web {
namespace {

constexpr int QuietZone = 4;

struct QrDeleter {
    void operator()(QRcode *Code) const { QRcode_free(Code); }
};

void AppendPng(png_structp Png, png_bytep Data, png_size_t Size)
{
    static_cast<std::string *>(png_get_io_ptr(Png))->append(reinterpret_cast<const char *>(Data), Size);
}

void FlushNothing(png_structp) {}

// libpng reports an error by longjmp back into this frame, so nothing in it
// has a destructor to skip: the two handles are released by hand on both ways out.
bool WriteGreyPng(const std::uint8_t *Rows, int Side, std::size_t Stride, std::string *Out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, Out, AppendPng, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(Side), static_cast<png_uint_32>(Side), 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Rows of a QR code repeat Scale times: no filter beats guessing one per row.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < Side; ++y)
        png_write_row(png, Rows + static_cast<std::size_t>(y) * Stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::optional<QrMatrix> EncodeQr(std::string_view Text)
{
    if (Text.empty())
        return std::nullopt;
    const std::string text(Text);
    // Text with a NUL in it would be cut short by the string form.
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    std::unique_ptr<QRcode, QrDeleter> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code || code->width <= 0)
        return std::nullopt;
    QrMatrix matrix;
    matrix.width = code->width;
    const std::size_t cells = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.dark.resize(cells);
    for (std::size_t i = 0; i < cells; ++i)
        matrix.dark[i] = code->data[i] & 1;
    return matrix;
}

std::string QrSvg(const QrMatrix &Matrix)
{
    const int side = Matrix.width + 2 * QuietZone;
    const std::string sideText = std::to_string(side);
    std::string out;
    out.reserve(static_cast<std::size_t>(Matrix.width) * static_cast<std::size_t>(Matrix.width) * 3 + 300);
    // A size of its own beside the viewBox: opened alone, or in a program that
    // ignores viewBox, it is drawn as large as the PNG.
    const std::string pixels = std::to_string(side * 8);
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + pixels + "\" height=\"" + pixels +
           "\" viewBox=\"0 0 " + sideText + " " + sideText +
           "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"二维码\">"
           "<rect width=\"" + sideText + "\" height=\"" + sideText + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    // Each run of dark modules in a row is one rectangle.
    for (int y = 0; y < Matrix.width; ++y) {
        int x = 0;
        while (x < Matrix.width) {
            if (!Matrix.Dark(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < Matrix.width && Matrix.Dark(x, y))
                ++x;
            const std::string run = std::to_string(x - start);
            out += 'M';
            out += std::to_string(start + QuietZone);
            out += ' ';
            out += std::to_string(y + QuietZone);
            out += 'h';
            out += run;
            out += "v1h-";
            out += run;
            out += 'z';
        }
    }
    out += "\"/></svg>\n";
    return out;
}

std::optional<std::string> QrPng(const QrMatrix &Matrix, int Scale)
{
    if (Matrix.width <= 0 || Scale <= 0 || Scale > 64)
        return std::nullopt;
    const int side = (Matrix.width + 2 * QuietZone) * Scale;
    // One bit a pixel, 1 for white: an eighth of the bytes an 8-bit image would
    // give zlib, which is most of the time a PNG takes.
    const std::size_t stride = (static_cast<std::size_t>(side) + 7) / 8;
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(side), 0xff);
    for (int y = 0; y < Matrix.width; ++y) {
        for (int x = 0; x < Matrix.width; ++x) {
            if (!Matrix.Dark(x, y))
                continue;
            for (int dy = 0; dy < Scale; ++dy) {
                std::uint8_t *row = rows.data() + static_cast<std::size_t>((y + QuietZone) * Scale + dy) * stride;
                for (int dx = 0; dx < Scale; ++dx) {
                    const int px = (x + QuietZone) * Scale + dx;
                    row[px / 8] &= static_cast<std::uint8_t>(~(0x80u >> (px % 8)));
                }
            }
        }
    }
    std::string out;
    out.reserve(rows.size() / 4 + 256);
    if (!WriteGreyPng(rows.data(), side, stride, &out))
        return std::nullopt;
    return out;
}

std::string QrSvgOf(std::string_view Text)
{
    const auto matrix = EncodeQr(Text);
    return matrix ? QrSvg(*matrix) : std::string();
}

std::string ScanAddress(std::string_view ShortUrl)
{
    return std::string(ShortUrl) + "?" + std::string(ScanMarker);
}

namespace {

// Calls Pair with each "&"-separated pair of Query.
template <class Each>
void EachPair(std::string_view Query, Each Pair)
{
    while (!Query.empty()) {
        const auto amp = std::min(Query.find('&'), Query.size());
        Pair(Query.substr(0, amp));
        Query.remove_prefix(std::min(amp + 1, Query.size()));
    }
}

} // namespace

bool HasScanMarker(std::string_view Query)
{
    if (Query.find(ScanMarker) == std::string_view::npos)
        return false;
    bool found = false;
    EachPair(Query, [&](std::string_view Pair) { found = found || Pair == ScanMarker; });
    return found;
}

std::string WithoutScanMarker(std::string_view Query)
{
    std::string out;
    EachPair(Query, [&](std::string_view Pair) {
        if (Pair == ScanMarker)
            return;
        if (!out.empty())
            out += '&';
        out += Pair;
    });
    return out;
}

} // namespace KurzoShare::Web
