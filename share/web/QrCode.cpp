#include "QrCode.h"

#include <png.h>
#include <qrencode.h>

#include <memory>

namespace KurzoShare::Web {
namespace {

constexpr int QuietZone = 4;

struct QrDeleter {
    void operator()(QRcode *Code) const { QRcode_free(Code); }
};

struct PngImageDeleter {
    void operator()(png_image *Image) const { png_image_free(Image); }
};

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
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + sideText + " " + sideText +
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
    const std::size_t stride = static_cast<std::size_t>(side);
    std::vector<std::uint8_t> pixels(stride * stride, 0xff);
    for (int y = 0; y < Matrix.width; ++y) {
        for (int x = 0; x < Matrix.width; ++x) {
            if (!Matrix.Dark(x, y))
                continue;
            for (int dy = 0; dy < Scale; ++dy) {
                const std::size_t row = static_cast<std::size_t>((y + QuietZone) * Scale + dy) * stride;
                std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(row + static_cast<std::size_t>((x + QuietZone) * Scale)),
                            Scale, std::uint8_t{0});
            }
        }
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(side);
    image.height = static_cast<png_uint_32>(side);
    image.format = PNG_FORMAT_GRAY;
    // Frees what libpng holds on every way out, also after a failed write.
    std::unique_ptr<png_image, PngImageDeleter> owner(&image);

    // A QR code's flat runs compress far below the raw size; the margin is
    // for the PNG's own chunks. Too small a buffer is reported with the size needed.
    std::string out(pixels.size() / 4 + 1024, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        png_alloc_size_t size = out.size();
        if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(),
                                      static_cast<png_int_32>(stride), nullptr)) {
            out.resize(size);
            return out;
        }
        if (size <= out.size())
            return std::nullopt;
        out.assign(size, '\0');
        // The write left nothing behind (opaque is empty again), so the same image is reused.
        png_image_free(&image);
    }
    return std::nullopt;
}

} // namespace KurzoShare::Web
