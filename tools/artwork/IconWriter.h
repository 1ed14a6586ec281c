#pragma once

#include <QByteArray>
#include <QList>

class QImage;

namespace artwork {

// One icon image as the icon file and the executable's icon resources carry
// it: BITMAPINFOHEADER, a 256-colour palette of its own, 8-bit pixels bottom
// row first, then an all-zero AND mask, so no pixel is transparent.
QByteArray encodeIconImage(const QImage &square);

// The pixels an icon image shows, as a desktop's icon theme carries them:
// read back from the encoded image, so the theme's pictures are the very
// colours of the icon file and cannot drift from it.
QImage decodeIconImage(const QByteArray &image);

// The icon file: header, one 16-byte directory entry per image, the images.
QByteArray encodeIconFile(const QList<QByteArray> &images);

} // namespace artwork
