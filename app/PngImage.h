#pragma once
// A PNG decoded with libpng straight into a QImage. Qt's own image reader
// would load every image-format plugin (and QtSvg with them) to ask each
// whether it handles the data; the window's icons are known to be PNG.

#include <QByteArray>
#include <QImage>

// A null image when the data is not a PNG libpng can read.
QImage DecodePng(const QByteArray &Data);
