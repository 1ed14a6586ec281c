#pragma once

#include <QByteArray>

class QImage;

namespace artwork {

// Baseline JPEG with full-resolution colour (4:4:4). Qt's writer halves the
// colour resolution, which smears the paintings' colours into the plain
// slots beside them where the window's controls sit.
QByteArray encodeJpeg(const QImage &picture, int quality);

} // namespace artwork
