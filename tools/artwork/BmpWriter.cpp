/*
 * Encodes a picture as an uncompressed 24-bit BMP. It writes a 14-byte file header and a 40-byte
 * info header field by field through put32/put16, then the pixel rows from bottom to top, each
 * padded with zeros to a multiple of four bytes.
 */
#include "BmpWriter.h"
#include "LittleEndian.h"

#include <QImage>
#include <QtEndian>

namespace artwork {

namespace {

constexpr int fileHeaderBytes = 14;
constexpr int infoHeaderBytes = 40;
constexpr int pixelsPerMetre = 2835; // 72 dpi

} // namespace

QByteArray encodeBmp24(const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    // Each row is padded up to a multiple of four bytes: a 145-pixel width needs 435 bytes, which
    // rounds up to 436.
    const int rowBytes = (rgb.width() * 3 + 3) / 4 * 4;
    const int pixelBytes = rowBytes * rgb.height();

    QByteArray out;
    out.append("BM", 2);
    put32(out, fileHeaderBytes + infoHeaderBytes + pixelBytes);
    put32(out, 0);
    put32(out, fileHeaderBytes + infoHeaderBytes);
    put32(out, infoHeaderBytes);
    put32(out, rgb.width());
    put32(out, rgb.height()); // positive: bottom row first
    put16(out, 1);
    put16(out, 24);
    put32(out, 0); // BI_RGB
    put32(out, pixelBytes);
    put32(out, pixelsPerMetre);
    put32(out, pixelsPerMetre);
    put32(out, 0);
    put32(out, 0);
    for (int y = rgb.height() - 1; y >= 0; --y) {
        QByteArray row(rowBytes, '\0');
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = rgb.pixel(x, y);
            // BMP stores each pixel as blue, green, red; the unused alpha byte of RGB32 is
            // dropped.
            row[3 * x] = char(qBlue(c));
            row[3 * x + 1] = char(qGreen(c));
            row[3 * x + 2] = char(qRed(c));
        }
        out.append(row);
    }
    return out;
}

} // namespace artwork
