#pragma once

#include <QList>
#include <QRgb>

#include <cstdint>
#include <vector>

class QImage;

namespace artwork {

struct IndexedPicture {
    int width = 0;
    int height = 0;
    QList<QRgb> palette;           // at most the requested number of colours
    std::vector<std::uint8_t> indices; // row by row from the top
};

// Median-cut palette for one picture, then each pixel mapped to its nearest
// palette colour. Ties are broken by the colour value, so the result never
// depends on the order a sort happens to leave equal keys in.
IndexedPicture quantise(const QImage &picture, int maxColours);

} // namespace artwork
