/*
 * Encodes a text into a QR matrix with libqrencode and keeps one dark flag per module, which
 * paintEvent scales into filled squares. SetText clears the stored state and schedules a repaint
 * before it encodes, so a failed encoding leaves the view blank.
 */
#include "QrCodeView.h"

#include <qrencode.h>

#include <QPainter>

#include <algorithm>
#include <memory>

namespace {

constexpr int QuietZone = 4;

// This deleter lets unique_ptr call QRcode_free on every return from SetText.
struct QrFree {
    void operator()(QRcode *Code) const { QRcode_free(Code); }
};

} // namespace

TQrCodeView::TQrCodeView(QWidget *Parent) : QWidget(Parent) {}

bool TQrCodeView::SetText(const QString &Text)
{
    text = Text;
    modules = 0;
    dark.clear();
    update();
    if (Text.isEmpty())
        return true;
    const QByteArray utf8 = Text.toUtf8();
    // Byte mode keeps the link's bytes as they are; level M survives a smudged screen.
    const std::unique_ptr<QRcode, QrFree> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M));
    // A null result, such as for a text too long for any QR version, returns false with the view
    // already cleared.
    if (!code)
        return false;
    modules = code->width;
    dark.resize(static_cast<size_t>(modules) * modules);
    // Bit 0 of each libqrencode byte is the module colour, with 1 meaning dark. The other bits
    // describe the module's role and are dropped.
    for (size_t i = 0; i < dark.size(); ++i)
        dark[i] = code->data[i] & 1;
    return true;
}

void TQrCodeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (modules == 0)
        return;
    const int side = modules + 2 * QuietZone;
    // Each module gets a whole number of pixels. A 25-module code plus 8 quiet modules is 33 wide,
    // so a 200×300 widget gives 200 / 33 = 6. The minimum is 1, so a widget that is too small
    // still draws, clipped.
    const int scale = std::max(1, std::min(width(), height()) / side);
    // This centres the code. With width 200 and scale 6: (200 − 198) / 2 = 1, and adding the
    // 24-pixel quiet zone puts the first module at x 25.
    const int left = (width() - side * scale) / 2 + QuietZone * scale;
    const int top = (height() - side * scale) / 2 + QuietZone * scale;
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (dark[static_cast<size_t>(y) * modules + x])
                painter.fillRect(left + x * scale, top + y * scale, scale, scale, Qt::black);
}
