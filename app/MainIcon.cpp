#include "MainIcon.h"

#include "PngImage.h"

#include <QFile>
#include <QPixmap>

#include <utility>

// Decoded straight from the PNG data: QIcon::addFile would have Qt load
// every image plugin and QtSvg to find the one that reads a PNG.
QIcon MainIcon()
{
    QIcon icon;
    for (const char *name : {":/icons/kurzo-128.png", ":/icons/kurzo-256.png"}) {
        QFile file(QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QImage image = DecodePng(file.readAll());
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(std::move(image)));
    }
    return icon;
}
