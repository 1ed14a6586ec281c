/*
 * Turns square pictures into 8-bit palette icon images, reads such images back as RGB pictures,
 * and packs a list of encoded images into one icon file. encodeIconImage runs each picture through
 * quantise and writes the header, a 256-entry palette, the pixels and the mask. decodeIconImage
 * and encodeIconFile both read the width at byte 4 of that header, and decodeIconImage expects the
 * palette to fill exactly 1024 bytes after it, so both depend on the layout encodeIconImage
 * writes.
 */
#include "IconWriter.h"
#include "LittleEndian.h"

#include "MedianCut.h"

#include <QImage>
#include <QtEndian>

#include <stdexcept>

namespace artwork {

namespace {

constexpr int paletteEntries = 256;
constexpr int infoHeaderBytes = 40;
constexpr int fileHeaderBytes = 6;
constexpr int directoryEntryBytes = 16;

// Mask rows are padded to whole 32-bit words: width 48 gives (48 + 31) / 32 * 4 = 8 bytes.
int maskRowBytes(int width)
{
    return (width + 31) / 32 * 4;
}

} // namespace

QByteArray encodeIconImage(const QImage &square)
{
    const int size = square.width();
    // A size divisible by 4 makes each 8-bit pixel row a whole number of 32-bit words, so no row
    // padding is written; sizes above 255 would not fit the single width byte of the directory
    // entry.
    if (square.height() != size || size % 4 != 0 || size > 255)
        throw std::invalid_argument("icon images are squares with rows of whole 32-bit words");

    const IndexedPicture indexed = quantise(square, paletteEntries);
    QByteArray out;
    put32(out, infoHeaderBytes);
    put32(out, size);
    put32(out, size * 2); // the colour image and the mask stacked
    put16(out, 1);
    put16(out, 8);
    put32(out, 0); // BI_RGB
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    // Unused entries are written as zeros so the pixels begin 40 + 1024 bytes in, where
    // decodeIconImage looks for them.
    for (int i = 0; i < paletteEntries; ++i) {
        const QRgb c = i < indexed.palette.size() ? indexed.palette[i] : 0;
        out.append(char(qBlue(c)));
        out.append(char(qGreen(c)));
        out.append(char(qRed(c)));
        out.append('\0');
    }
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x)
            out.append(char(indexed.indices[std::size_t(y) * std::size_t(size) + std::size_t(x)]));
    out.append(QByteArray(maskRowBytes(size) * size, '\0'));
    return out;
}

QImage decodeIconImage(const QByteArray &image)
{
    const int size = qFromLittleEndian<qint32>(image.constData() + 4);
    const qsizetype pixels = infoHeaderBytes + paletteEntries * 4;
    if (size <= 0 || image.size() < pixels + qsizetype(size) * size)
        throw std::invalid_argument("not an 8-bit icon image");
    const auto *bytes = reinterpret_cast<const uchar *>(image.constData());
    QImage out(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        // Rows are stored bottom first, so y 0 reads the last stored row.
        const uchar *row = bytes + pixels + qsizetype(size - 1 - y) * size;
        for (int x = 0; x < size; ++x) {
            const uchar *bgr = bytes + infoHeaderBytes + row[x] * 4;
            out.setPixel(x, y, qRgb(bgr[2], bgr[1], bgr[0]));
        }
    }
    return out;
}

QByteArray encodeIconFile(const QList<QByteArray> &images)
{
    QByteArray out;
    put16(out, 0);
    put16(out, 1);
    put16(out, int(images.size()));
    qint64 offset = fileHeaderBytes + directoryEntryBytes * images.size();
    for (const QByteArray &image : images) {
        const int width = qFromLittleEndian<qint32>(image.constData() + 4);
        out.append(char(width));
        out.append(char(width));
        out.append('\0'); // colour count: 0 for 256 colours and more
        out.append('\0');
        put16(out, 1);
        put16(out, 8);
        put32(out, image.size());
        put32(out, offset);
        offset += image.size();
    }
    for (const QByteArray &image : images)
        out.append(image);
    return out;
}

} // namespace artwork
