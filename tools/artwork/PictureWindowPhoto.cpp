#include "PictureWindowPhoto.h"

#include "Scenes.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace artwork {

QImage renderPictureWindowPhoto()
{
    const QRect whole(0, 0, 850, 650);
    QImage picture(whole.size(), QImage::Format_RGB32);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);

    scenes::LandscapeOptions options;
    options.largeTree = true;
    options.horizon = 0.56;
    scenes::drawLandscape(p, QRectF(whole), options);

    // The title band: darkest in the middle, fading at its edges so it reads
    // as a print's caption strip, not a pasted box.
    const QRectF band(0, 563, whole.width(), 58);
    QLinearGradient shade(band.topLeft(), band.bottomLeft());
    shade.setColorAt(0.0, QColor(16, 12, 8, 120));
    shade.setColorAt(0.15, QColor(16, 12, 8, 165));
    shade.setColorAt(0.85, QColor(16, 12, 8, 165));
    shade.setColorAt(1.0, QColor(16, 12, 8, 120));
    p.fillRect(band, shade);
    QFont title(QStringLiteral("DejaVu Serif"));
    title.setPixelSize(30);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 5);
    p.setFont(title);
    p.setPen(QColor(246, 238, 216));
    scenes::drawShadowedText(p, band, Qt::AlignCenter, QStringLiteral("ZIZODOVI KAMENOLUG"), 2);

    // The golden edge: light on the outside, darker towards the photograph.
    const QColor gold[] = {QColor(236, 204, 112), QColor(212, 172, 72), QColor(150, 112, 38)};
    for (int i = 0; i < 3; ++i)
        scenes::drawRing(p, whole.adjusted(i, i, -i, -i), gold[i]);
    p.end();
    return picture;
}

} // namespace artwork
