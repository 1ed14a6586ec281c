#pragma once

#include <QByteArray>

class QImage;

namespace artwork {

// Uncompressed 24-bit BMP, bottom row first. Written by hand because the
// button pictures must be exactly this format whatever Qt's writer prefers.
QByteArray encodeBmp24(const QImage &picture);

} // namespace artwork
