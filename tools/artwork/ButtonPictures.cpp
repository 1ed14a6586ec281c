/*
 * Draws the 145×47 button pictures on the margin colour. Each picture has a black one-pixel
 * outline and a copper face shaded top to bottom, with colours chosen by tone. The word is drawn
 * in white bold italic over a blurred dark shadow. The shadow is built on its own transparent
 * layer, blurred, tinted and only then painted. It and the word are clipped to the face so neither
 * covers the outline. buttonWords pairs each identifier with the Cyrillic word drawn on its
 * button.
 */
#include "ButtonPictures.h"

#include "ArtworkColours.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace artwork {

namespace {

constexpr int pictureWidth = 145;
constexpr int pictureHeight = 47;
const QRect plate(8, 4, 129, 39);   // outline included
// The face is the plate shrunk by its one-pixel outline on every side: 129 minus 2 gives 127 wide,
// and 39 minus 2 gives 37 high.
const QRect faceArea(9, 5, 127, 37);
// The face runs from top to middle over rows 5 to 24, then from middle to bottom over rows 25 to
// 41. At row 24 t is 1, and at row 41 t is (41−24)/(41−24) = 1.
constexpr int brightestRow = 24;

struct Copper {
    QColor top, middle, bottom;
};

Copper copper(ButtonTone tone)
{
    if (tone == ButtonTone::Highlighted)
        return {QColor(154, 93, 64), QColor(216, 166, 139), QColor(175, 107, 69)};
    return {QColor(131, 63, 31), QColor(211, 158, 129), QColor(158, 81, 38)};
}

QColor lerp(const QColor &a, const QColor &b, double t)
{
    // Adding 0.5 before truncation rounds to nearest; for example, 131 to 211 at t = 0.5 gives
    // 171.
    auto mixChannel = [t](int x, int y) { return int(x + (y - x) * t + 0.5); };
    return QColor(mixChannel(a.red(), b.red()), mixChannel(a.green(), b.green()), mixChannel(a.blue(), b.blue()));
}

// Two passes of a box blur approximate a gaussian well enough for a shadow.
QImage blurredAlpha(const QImage &source, int radius)
{
    // Only coverage matters, so the image keeps just alpha. Each pass blurs horizontally and then
    // vertically. At the edges the nearest in-range pixel is reused. With radius 1 each output is
    // the truncated mean of three samples.
    QImage current = source.convertToFormat(QImage::Format_Alpha8);
    for (int pass = 0; pass < 2; ++pass) {
        for (int horizontal = 0; horizontal < 2; ++horizontal) {
            QImage next(current.size(), QImage::Format_Alpha8);
            for (int y = 0; y < current.height(); ++y) {
                for (int x = 0; x < current.width(); ++x) {
                    int sum = 0;
                    for (int d = -radius; d <= radius; ++d) {
                        const int sx = horizontal ? std::clamp(x + d, 0, current.width() - 1) : x;
                        const int sy = horizontal ? y : std::clamp(y + d, 0, current.height() - 1);
                        sum += current.constScanLine(sy)[sx];
                    }
                    next.scanLine(y)[x] = uchar(sum / (2 * radius + 1));
                }
            }
            // The next step reads the result just blurred, so the directions and passes compose
            // rather than each starting from the source.
            current = next;
        }
    }
    return current;
}

QFont letteringFont()
{
    QFont font(QStringLiteral("Liberation Serif"));
    font.setPixelSize(22);
    font.setBold(true);
    font.setItalic(true);
    // Without hinting, glyph outlines are not snapped to the pixel grid.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace

QList<ButtonWord> buttonWords()
{
    return {
        {QStringLiteral("internet"), QStringLiteral("Интернет")},
        {QStringLiteral("sound"), QStringLiteral("Звук")},
        {QStringLiteral("info"), QStringLiteral("Инфо")},
        {QStringLiteral("exit"), QStringLiteral("Излаз")},
    };
}

QImage renderButton(const QString &word, ButtonTone tone)
{
    QImage picture(pictureWidth, pictureHeight, QImage::Format_RGB32);
    picture.fill(colours::buttonMargin);

    for (int x = plate.left(); x <= plate.right(); ++x) {
        picture.setPixelColor(x, plate.top(), Qt::black);
        picture.setPixelColor(x, plate.bottom(), Qt::black);
    }
    for (int y = plate.top(); y <= plate.bottom(); ++y) {
        picture.setPixelColor(plate.left(), y, Qt::black);
        picture.setPixelColor(plate.right(), y, Qt::black);
    }

    const Copper c = copper(tone);
    for (int y = faceArea.top(); y <= faceArea.bottom(); ++y) {
        const QColor row = y <= brightestRow
            ? lerp(c.top, c.middle, double(y - faceArea.top()) / (brightestRow - faceArea.top()))
            : lerp(c.middle, c.bottom, double(y - brightestRow) / (faceArea.bottom() - brightestRow));
        for (int x = faceArea.left(); x <= faceArea.right(); ++x)
            picture.setPixelColor(x, y, row);
    }

    // The word is centred on the plate (outline included), as the eye reads it.
    const QRectF textBox(plate.left(), plate.top() - 1, plate.width(), plate.height());
    // The shadow sits 1.5 pixels right and down of the word's box, on its own layer, so only its
    // coverage is blurred.
    QImage shadowMask(picture.size(), QImage::Format_ARGB32_Premultiplied);
    shadowMask.fill(Qt::transparent);
    {
        QPainter p(&shadowMask);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(letteringFont());
        p.setPen(Qt::black);
        p.drawText(textBox.translated(1.5, 1.5), Qt::AlignCenter, word);
    }
    const QImage shadow = blurredAlpha(shadowMask, 1);

    QPainter p(&picture);
    // The clip is set before the shadow is drawn, so both shadow and word stay inside the copper
    // face.
    p.setClipRect(faceArea);
    QImage tinted(picture.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    for (int y = 0; y < tinted.height(); ++y)
        for (int x = 0; x < tinted.width(); ++x) {
            // Blurred coverage is boosted by 5/4 and capped, so 100 becomes 125 while 220 (which
            // would give 275) becomes 255, darkening the shadow after blurring thinned it.
            const int a = std::min(255, shadow.constScanLine(y)[x] * 5 / 4);
            tinted.setPixelColor(x, y, QColor(40, 16, 6, a));
        }
    p.drawImage(0, 0, tinted);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(letteringFont());
    p.setPen(Qt::white);
    p.drawText(textBox, Qt::AlignCenter, word);
    return picture;
}

} // namespace artwork
