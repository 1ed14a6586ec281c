/*
 * Paints the main window's background in a fixed order: margin colour, the six framed pictures,
 * the station logo, the status frame and the bottom bar. Later steps paint over earlier ones, so
 * statusFrame has to follow the plain right-hand panel it sits on. The positions are literal pixel
 * coordinates that match the places the window layout puts its controls.
 */
#include "MainBackground.h"

#include "ArtworkColours.h"
#include "Scenes.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace artwork {

namespace {

// The slot gets only the margin colour, so drawFramed leaves a bordered empty area.
void plainPanel(QPainter &p, const QRectF &r)
{
    p.fillRect(r, colours::mainMargin);
}

void insetBar(QPainter &p, const QRectF &r)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, QColor(200, 184, 172));
    g.setColorAt(1.0, QColor(232, 220, 212));
    p.fillRect(r, g);
}

// The status field is covered exactly by the panel's rectangle shape
// (659-777 x 281-397); the bevel and both black outlines frame it.
void statusFrame(QPainter &p)
{
    // The outer black ring spans 654-782 x 276-403; inside it, light strips on the top and left
    // and dark ones on the bottom and right make the bevel, then the inner ring and the field
    // cover its middle.
    scenes::drawRing(p, QRect(654, 276, 129, 128), Qt::black);
    p.fillRect(QRect(655, 277, 127, 126), QColor(104, 66, 38));
    p.fillRect(QRect(655, 277, 127, 3), QColor(156, 110, 70));
    p.fillRect(QRect(655, 277, 3, 125), QColor(156, 110, 70));
    p.fillRect(QRect(779, 278, 3, 125), QColor(62, 36, 18));
    p.fillRect(QRect(656, 399, 126, 4), QColor(62, 36, 18));
    scenes::drawRing(p, QRect(658, 280, 121, 119), Qt::black);
    p.fillRect(QRect(659, 281, 119, 117), colours::statusField);
}

// The station logo has no frame: a globe with an orbit and the name beside
// it. Its shadow ends above the media player's slot, which starts at y 310.
void stationLogo(QPainter &p)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(38, 274);
    const double radius = 22;
    p.setPen(QPen(QColor(40, 80, 170, 120), 2.2));
    p.setBrush(Qt::NoBrush);
    // The full orbit is drawn behind the globe first; the arc from 200 to 340 degrees (Qt counts
    // in sixteenths, counter-clockwise) then redraws its lower half in front.
    p.drawEllipse(centre, radius + 6, radius * 0.42);
    scenes::drawGlobe(p, centre, radius, 1.0);
    // The front half of the orbit passes in front of the globe.
    p.setPen(QPen(QColor(226, 240, 255, 220), 2.2));
    p.drawArc(QRectF(centre.x() - radius - 6, centre.y() - radius * 0.42, 2 * (radius + 6), 2 * radius * 0.84),
              200 * 16, 140 * 16);

    const double textLeft = 68;
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setBold(true);
    font.setItalic(true);
    const double available = 155 - textLeft - 2;
    int size = 24;
    // Shrinks from 24 pixels until "Jutrozor" fits the 85 pixels left before x 155; if it never
    // fits, the loop ends at size 10 without having set it, which the line after the loop covers.
    for (; size > 10; --size) {
        font.setPixelSize(size);
        if (QFontMetricsF(font).horizontalAdvance(QStringLiteral("Jutrozor")) <= available)
            break;
    }
    font.setPixelSize(size);
    const QFontMetricsF metrics(font);
    QPainterPath name;
    name.addText(QPointF(textLeft, 268), font, QStringLiteral("Radio"));
    name.addText(QPointF(textLeft, 268 + metrics.ascent() + 1), font, QStringLiteral("Jutrozor"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(16, 30, 80, 80));
    // Two dark offset copies form the shadow, then a blue outline is stroked and the white fill is
    // painted over its inner half.
    p.drawPath(name.translated(2.5, 2.5));
    p.setBrush(QColor(16, 30, 80, 130));
    p.drawPath(name.translated(1.5, 1.5));
    p.setPen(QPen(QColor(20, 46, 120), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(name);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(name);
    p.restore();
}

} // namespace

QImage renderMainBackground()
{
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(colours::mainMargin);
    QPainter p(&picture);

    scenes::drawFramed(p, QRect(8, 8, 148, 204), scenes::drawMotherAndChild);
    scenes::drawFramed(p, QRect(164, 8, 472, 204), [](QPainter &painter, const QRectF &r) {
        scenes::LandscapeOptions options;
        options.titleLettering = true;
        options.coatOfArms = true;
        scenes::drawLandscape(painter, r, options);
    });
    scenes::drawFramed(p, QRect(644, 8, 149, 204), scenes::drawFigureWithBook);
    stationLogo(p);
    scenes::drawFramed(p, QRect(8, 344, 148, 211), scenes::drawWingedPair);
    scenes::drawFramed(p, QRect(164, 219, 472, 336), scenes::drawPresenter);
    // Drawn before statusFrame, whose field covers 659-777 x 281-397 inside this panel.
    scenes::drawFramed(p, QRect(644, 219, 149, 336), plainPanel);
    statusFrame(p);
    scenes::drawFramed(p, QRect(8, 562, 785, 13), insetBar);
    p.end();
    return picture;
}

} // namespace artwork
