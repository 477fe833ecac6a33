#include "PngImage.h"

#include <png.h>

#include <cstring>

namespace {

// png_image_free on every path out.
struct PngImage {
    png_image image;
    PngImage()
    {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage &) = delete;
    PngImage &operator=(const PngImage &) = delete;
};

} // namespace

QImage DecodePng(const QByteArray &Data)
{
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, Data.constData(), size_t(Data.size())))
        return {};
    // Bytes B, G, R, A: QImage's ARGB32 on a little-endian machine, ARGB on a big-endian one.
    png.image.format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    if (png.image.width == 0 || png.image.height == 0 || png.image.width > 4096 ||
        png.image.height > 4096)
        return {};
    QImage image(int(png.image.width), int(png.image.height), QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    if (!png_image_finish_read(&png.image, nullptr, image.bits(), image.bytesPerLine(), nullptr))
        return {};
    return image;
}
