#pragma once

#include <functional>

class QColor;
class QPainter;
class QRect;
class QRectF;
class QPointF;
class QString;

// The pictures shared by the window backgrounds and the icon. Each one paints
// into whatever rectangle it is given, so the main window, the info window,
// the picture window and the icon show the same scenes at their own sizes.
namespace artwork::scenes {

struct LandscapeOptions {
    bool titleLettering = false; // white station name at the top right
    bool coatOfArms = false;     // shield at the lower right
    bool largeTree = false;      // big tree at the right edge of the meadow
    double horizon = 0.60;       // foot of the buildings, as a fraction of the height
};

void drawLandscape(QPainter &p, const QRectF &r, const LandscapeOptions &options);
void drawMotherAndChild(QPainter &p, const QRectF &r);
void drawFigureWithBook(QPainter &p, const QRectF &r);
void drawWingedPair(QPainter &p, const QRectF &r);
void drawPresenter(QPainter &p, const QRectF &r);
void drawGlobe(QPainter &p, const QPointF &centre, double radius, double opacity);
void drawCoatOfArms(QPainter &p, const QRectF &r);
using Picture = std::function<void(QPainter &, const QRectF &)>;

// A one-pixel ring filled, not stroked, so it lands on exactly the pixels of r
// whatever the pen and antialiasing settings are.
void drawRing(QPainter &p, const QRect &r, const QColor &colour);
// outer includes the 2 px dark-brown frame; the picture fills what is inside.
void drawFramed(QPainter &p, const QRect &outer, const Picture &picture);
void drawShadowedText(QPainter &p, const QRectF &r, int flags, const QString &text,
                      double shadowOffset);

} // namespace artwork::scenes
