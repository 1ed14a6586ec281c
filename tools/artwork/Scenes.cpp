/*
 * Paints the artwork's scenes with QPainter: a landscape of sky, clouds, layered wooded ridges, a
 * village and a meadow, and four paintings drawn in fixed virtual coordinates. The public helpers
 * frame pictures, outline rectangles, shadow text and draw a globe and a coat of arms for the
 * other renderers. drawLandscape seeds a new Lcg on every call and consumes it in a fixed order
 * (clouds, three forests, flowers, then the large tree), so equal sizes give equal pixels, but
 * adding or moving a draw shifts all later scatter. Many helpers leave the pen and brush changed,
 * so each step sets its own.
 */
#include "Scenes.h"

#include "ArtworkColours.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace artwork::scenes {

namespace {

constexpr double pi = 3.14159265358979323846;

// The pictures are committed to the repository, so every run has to paint the
// same pixels: scatter comes from this fixed-seed generator, never from the clock.
class Lcg {
public:
    explicit Lcg(quint32 seed) : m_state(seed) {}
    double next()
    {
        // A multiply-add on an unsigned 32-bit state wraps modulo 2^32, so the sequence depends
        // only on the seed.
        m_state = m_state * 1664525u + 1013904223u;
        // The top 24 bits over 2^24 give a value in [0, 1) that never reaches 1; the low bits of a
        // power-of-two-modulus generator have short periods, and the shift discards them.
        return double(m_state >> 8) / double(1u << 24);
    }
    double range(double lo, double hi) { return lo + (hi - lo) * next(); }

private:
    quint32 m_state;
};

// Paints in a fixed virtual canvas stretched over r, so a figure keeps its
// composition at any size it is asked for.
class VirtualCanvas {
public:
    // The scales may differ per axis: a 100 x 138 canvas in a 144 x 200 rectangle scales by 1.44
    // across and about 1.45 down.
    VirtualCanvas(QPainter &p, const QRectF &r, double width, double height) : m_p(p)
    {
        m_p.save();
        // The clip is set before the transform, so it is in the caller's coordinates and narrows
        // any clip already there.
        m_p.setClipRect(r, Qt::IntersectClip);
        m_p.translate(r.topLeft());
        m_p.scale(r.width() / width, r.height() / height);
    }
    // Restores the clip, the transform and every pen, brush and hint the painting set, once the
    // canvas leaves scope at the end of the painting function.
    ~VirtualCanvas() { m_p.restore(); }
    VirtualCanvas(const VirtualCanvas &) = delete;
    VirtualCanvas &operator=(const VirtualCanvas &) = delete;

private:
    QPainter &m_p;
};

// Leaves the pen off and the brush set; later strokes need their own setPen.
void fillShape(QPainter &p, const QPainterPath &path, const QBrush &brush)
{
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawPath(path);
}

void softBlob(QPainter &p, const QPointF &c, double rx, double ry, const QColor &light,
              const QColor &dark)
{
    // The gradient's centre sits up and to the left of the ellipse's centre, so the light side
    // faces the upper left; its radius is 1.3 times the larger semi-axis.
    QRadialGradient g(c + QPointF(-rx * 0.35, -ry * 0.4), std::max(rx, ry) * 1.3);
    g.setColorAt(0.0, light);
    g.setColorAt(1.0, dark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, rx, ry);
}

// Old paintings darken towards their edges; the vignette makes the flat
// shapes read as varnished canvas rather than clip art.
void vignette(QPainter &p, double w, double h, int strength)
{
    // The alpha stays zero out to 70% of the radius, then rises to strength / 3 and reaches
    // strength at the radius. On a 100 x 138 canvas the radius is 103.5 and the bottom corners lie
    // about 91 away, so they get about 110 of a strength of 150.
    QRadialGradient g(QPointF(w / 2, h * 0.45), std::max(w, h) * 0.75);
    g.setColorAt(0.0, QColor(0, 0, 0, 0));
    g.setColorAt(0.7, QColor(20, 10, 0, strength / 3));
    g.setColorAt(1.0, QColor(20, 10, 0, strength));
    p.fillRect(QRectF(0, 0, w, h), g);
}

void halo(QPainter &p, const QPointF &c, double radius)
{
    QRadialGradient g(c, radius);
    g.setColorAt(0.0, QColor(255, 226, 140));
    g.setColorAt(0.75, QColor(226, 178, 78));
    g.setColorAt(1.0, QColor(170, 120, 40));
    // The rim is 6% of the radius wide; the pen and brush are left set.
    p.setPen(QPen(QColor(140, 96, 30), radius * 0.06));
    p.setBrush(g);
    p.drawEllipse(c, radius, radius);
}

void face(QPainter &p, const QPointF &c, double rx, double ry, bool eyesDown)
{
    softBlob(p, c, rx, ry, QColor(240, 208, 176), QColor(196, 146, 110));
    // softBlob turned the pen off, so the eyes are filled without an outline.
    p.setBrush(QColor(70, 44, 30));
    const double eyeY = c.y() - ry * 0.08;
    // Downcast eyes are 0.06 of the face height tall instead of 0.1.
    const double eyeH = eyesDown ? ry * 0.06 : ry * 0.1;
    p.drawEllipse(QPointF(c.x() - rx * 0.38, eyeY), rx * 0.14, eyeH);
    p.drawEllipse(QPointF(c.x() + rx * 0.38, eyeY), rx * 0.14, eyeH);
    p.setPen(QPen(QColor(160, 90, 70), ry * 0.06, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - rx * 0.2, c.y() + ry * 0.5), QPointF(c.x() + rx * 0.2, c.y() + ry * 0.5));
    p.setPen(QPen(QColor(170, 120, 90), ry * 0.05));
    p.drawLine(QPointF(c.x(), eyeY + ry * 0.1), QPointF(c.x() - rx * 0.08, c.y() + ry * 0.3));
}

// --- the landscape -------------------------------------------------------

void drawCloud(QPainter &p, const QPointF &c, double size, Lcg &rng)
{
    // Underside first so the lit puffs overlap it, like real cumulus.
    p.setPen(Qt::NoPen);
    // The underside spans 1.6 size on each side of the centre and sits 0.25 size lower.
    p.setBrush(QColor(176, 184, 196, 200));
    p.drawEllipse(QPointF(c.x(), c.y() + size * 0.25), size * 1.6, size * 0.32);
    const int puffs = 7;
    // Seven puffs are spread over 2.6 size, and sin(t * pi) makes the middle ones largest: 0.45
    // size at the ends and 0.9 in the middle, each times 0.8-1.1. Each puff takes two generator
    // values.
    for (int i = 0; i < puffs; ++i) {
        const double t = double(i) / (puffs - 1);
        const double x = c.x() + (t - 0.5) * size * 2.6 + rng.range(-0.15, 0.15) * size;
        const double rr = size * (0.45 + 0.45 * std::sin(t * pi)) * rng.range(0.8, 1.1);
        // Larger puffs rise higher, by 0.35 of their radius.
        const double y = c.y() - rr * 0.35 + size * 0.1;
        QRadialGradient g(QPointF(x - rr * 0.3, y - rr * 0.45), rr * 1.25);
        g.setColorAt(0.0, QColor(255, 255, 255));
        g.setColorAt(0.55, QColor(240, 243, 247));
        g.setColorAt(1.0, QColor(178, 188, 202));
        p.setBrush(g);
        p.drawEllipse(QPointF(x, y), rr, rr * 0.82);
    }
}

using Ridge = std::function<double(double)>;

Ridge ridge(double base, double amplitude, double f1, double f2, double phase, double width)
{
    // One full sine turn spans the width, so f1 and f2 count waves across the picture; the weights
    // 0.6 and 0.4 keep y within base ± amplitude. For the far ridge, with base foot - 27u and
    // amplitude 7u, the crest stays between foot - 34u and foot - 20u (smaller y is higher).
    return [=](double x) {
        const double t = x / width * 2 * pi;
        return base + amplitude * (0.6 * std::sin(t * f1 + phase) + 0.4 * std::sin(t * f2 + phase * 1.7));
    };
}

QPainterPath ridgePath(const Ridge &y, double width, double bottom)
{
    QPainterPath path;
    // Starts at the bottom left, follows 161 samples of the crest and returns along the bottom, so
    // the closed path fills everything below the crest.
    path.moveTo(0, bottom);
    const int steps = 160;
    for (int i = 0; i <= steps; ++i) {
        const double x = width * i / steps;
        path.lineTo(x, y(x));
    }
    path.lineTo(width, bottom);
    path.closeSubpath();
    return path;
}

// Woods are drawn as many small crowns, back to front, so the hills read as
// forest at every size the scene is painted.
void forest(QPainter &p, const Ridge &top, double width, double depth, double crown,
            const QColor &light, const QColor &dark, int count, Lcg &rng)
{
    struct Crown { double x, y, r; };
    std::vector<Crown> crowns;
    crowns.reserve(std::size_t(count));
    // Each crown takes three generator values in a fixed order; x reaches one crown radius past
    // each side so the edges are covered, and y falls up to depth below the crest.
    for (int i = 0; i < count; ++i) {
        const double x = rng.range(-crown, width + crown);
        const double y = top(x) + crown * 0.6 + rng.next() * depth;
        crowns.push_back({x, y, crown * rng.range(0.7, 1.2)});
    }
    // Sorting by y draws the crowns higher up first, so lower ones overlap them; stable_sort keeps
    // the generation order for equal y, so the result does not depend on how a sort orders equal
    // keys.
    std::stable_sort(crowns.begin(), crowns.end(), [](const Crown &a, const Crown &b) { return a.y < b.y; });
    for (const Crown &c : crowns)
        softBlob(p, QPointF(c.x, c.y), c.r, c.r * 1.15, light, dark);
}

void windowsRow(QPainter &p, double left, double right, double top, double w, double h, double pitch,
                const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // A window is drawn only if it ends before right, so a span narrower than w gets none.
    for (double x = left; x + w <= right; x += pitch)
        p.drawRect(QRectF(x, top, w, h));
}

void archedWindow(QPainter &p, double x, double top, double w, double h, const QColor &colour)
{
    QPainterPath path;
    // The straight sides rise to half the width below the top, and the arc from 180 degrees
    // sweeping -180 passes over the top, giving a semicircle of diameter w.
    path.moveTo(x, top + h);
    path.lineTo(x, top + w / 2);
    path.arcTo(QRectF(x, top, w, w), 180, -180);
    path.lineTo(x + w, top + h);
    path.closeSubpath();
    fillShape(p, path, colour);
}

void wall(QPainter &p, const QRectF &r, const QColor &colour)
{
    // Light falls from the left, as in softBlob's highlights.
    QLinearGradient g(r.topLeft(), r.topRight());
    g.setColorAt(0.0, colour.lighter(108));
    g.setColorAt(1.0, colour.darker(118));
    p.setPen(Qt::NoPen);
    p.fillRect(r, g);
}

void roof(QPainter &p, double left, double right, double eaves, double ridgeY, double overhang,
          const QColor &colour)
{
    QPainterPath path;
    // The ridge is inset 0.9 of the roof's height from each wall end while the eaves overhang
    // outward; the long building's 6u roof gives a 5.4u inset.
    const double inset = (eaves - ridgeY) * 0.9;
    path.moveTo(left - overhang, eaves);
    path.lineTo(left + inset, ridgeY);
    path.lineTo(right - inset, ridgeY);
    path.lineTo(right + overhang, eaves);
    path.closeSubpath();
    QLinearGradient g(0, ridgeY, 0, eaves);
    g.setColorAt(0.0, colour.lighter(115));
    g.setColorAt(1.0, colour.darker(125));
    fillShape(p, path, g);
}

void drawBuildings(QPainter &p, double width, double foot, double u)
{
    // The tower's left edge comes from the width, while sizes come from u = h / 100; drawLandscape
    // repeats this expression to aim the lane at the door, so both must change together.
    const double tower = std::round(width * 0.5 - 4 * u);

    // A long two-storey building with a red roof to the left of the tower.
    const double longLeft = tower - 36 * u;
    const double longRight = tower - 3 * u;
    roof(p, longLeft, longRight, foot - 12 * u, foot - 18 * u, 1.2 * u, QColor(176, 64, 42));
    wall(p, QRectF(longLeft, foot - 12 * u, longRight - longLeft, 12 * u), QColor(234, 224, 200));
    windowsRow(p, longLeft + 2 * u, longRight - 1 * u, foot - 10.5 * u, 1.7 * u, 2.6 * u, 4 * u, QColor(84, 70, 62));
    windowsRow(p, longLeft + 2 * u, longRight - 1 * u, foot - 5.5 * u, 1.7 * u, 2.6 * u, 4 * u, QColor(84, 70, 62));

    // The church nave to the right of the tower.
    const double naveLeft = tower + 7 * u;
    // The nave is drawn before the tower and starts at tower + 7u, inside the 8u-wide shaft, so
    // the shaft covers the joint.
    const double naveRight = tower + 30 * u;
    roof(p, naveLeft, naveRight, foot - 14 * u, foot - 22 * u, 1.0 * u, QColor(150, 62, 44));
    wall(p, QRectF(naveLeft, foot - 14 * u, naveRight - naveLeft, 14 * u), QColor(242, 238, 228));
    // Arched windows come every 5u while x + 2u stays left of the nave's right end.
    for (double x = naveLeft + 3 * u; x + 2 * u < naveRight; x += 5 * u)
        archedWindow(p, x, foot - 11.5 * u, 1.8 * u, 6 * u, QColor(70, 74, 88));
    // The bell tower: shaft, belfry with its openings, clock, copper spire.
    const double tw = 8 * u;
    // The shaft rises to foot - 32u, then come the cornice, the belfry up to foot - 41u, the spire
    // tip at foot - 53u and the cross up to foot - 56u.
    wall(p, QRectF(tower, foot - 32 * u, tw, 32 * u), QColor(246, 242, 232));
    p.fillRect(QRectF(tower - 0.6 * u, foot - 32.8 * u, tw + 1.2 * u, 1.2 * u), QColor(206, 198, 184));
    wall(p, QRectF(tower + 0.3 * u, foot - 41 * u, tw - 0.6 * u, 8.2 * u), QColor(240, 234, 222));
    archedWindow(p, tower + 1.4 * u, foot - 39.5 * u, 2.1 * u, 5.5 * u, QColor(46, 40, 44));
    archedWindow(p, tower + 4.5 * u, foot - 39.5 * u, 2.1 * u, 5.5 * u, QColor(46, 40, 44));
    p.fillRect(QRectF(tower - 0.5 * u, foot - 41.8 * u, tw + 1.0 * u, 1.1 * u), QColor(206, 198, 184));
    QPainterPath spire;
    spire.moveTo(tower - 0.3 * u, foot - 41.6 * u);
    // Two mirrored cubics meet at the tip over the tower's centre and give the spire its curved
    // profile.
    spire.cubicTo(tower + 1 * u, foot - 45 * u, tower + 3.2 * u, foot - 47 * u, tower + tw / 2, foot - 53 * u);
    spire.cubicTo(tower + tw - 3.2 * u, foot - 47 * u, tower + tw - 1 * u, foot - 45 * u, tower + tw + 0.3 * u, foot - 41.6 * u);
    spire.closeSubpath();
    QLinearGradient copper(tower, 0, tower + tw, 0);
    copper.setColorAt(0.0, QColor(112, 160, 146));
    copper.setColorAt(1.0, QColor(58, 98, 90));
    fillShape(p, spire, copper);
    // Line widths have a floor: in the info window's 129-pixel-high landscape u is 1.29 and 0.35u
    // is 0.45, so 0.6 is used.
    p.setPen(QPen(QColor(70, 60, 40), std::max(0.6, 0.35 * u)));
    p.drawLine(QPointF(tower + tw / 2, foot - 53 * u), QPointF(tower + tw / 2, foot - 56 * u));
    p.drawLine(QPointF(tower + tw / 2 - 1.1 * u, foot - 55 * u), QPointF(tower + tw / 2 + 1.1 * u, foot - 55 * u));
    const QPointF clock(tower + tw / 2, foot - 27 * u);
    p.setPen(QPen(QColor(60, 50, 40), std::max(0.5, 0.25 * u)));
    p.setBrush(QColor(252, 250, 244));
    p.drawEllipse(clock, 2.2 * u, 2.2 * u);
    p.drawLine(clock, clock + QPointF(0, -1.6 * u));
    p.drawLine(clock, clock + QPointF(1.2 * u, 0.4 * u));
    // The door is 2.8u wide at tower + 2.6u, centred on the shaft's middle at tower + 4u, where
    // the lane ends.
    archedWindow(p, tower + 2.6 * u, foot - 7 * u, 2.8 * u, 7 * u, QColor(92, 62, 40));

    // Cypresses beside the church tie the buildings to the ground.
    for (double x : {longLeft - 4 * u, naveRight + 9 * u, naveRight + 12.5 * u}) {
        QPainterPath c;
        // Two mirrored cubics run from 0.5u below the foot to a tip 17u above it.
        c.moveTo(x, foot + 0.5 * u);
        c.cubicTo(x - 2.2 * u, foot - 6 * u, x - 1 * u, foot - 14 * u, x, foot - 17 * u);
        c.cubicTo(x + 1 * u, foot - 14 * u, x + 2.2 * u, foot - 6 * u, x, foot + 0.5 * u);
        QLinearGradient g(x - 2 * u, 0, x + 2 * u, 0);
        g.setColorAt(0.0, QColor(60, 104, 50));
        g.setColorAt(1.0, QColor(28, 60, 30));
        fillShape(p, c, g);
    }
}

void drawSmallHouse(QPainter &p, double x, double foot, double u)
{
    // Sized in u like the village: 9u wide, with walls 5u high and the roof up to 8.5u.
    roof(p, x, x + 9 * u, foot - 5 * u, foot - 8.5 * u, 0.6 * u, QColor(168, 72, 48));
    wall(p, QRectF(x, foot - 5 * u, 9 * u, 5 * u), QColor(236, 228, 210));
    windowsRow(p, x + 1.5 * u, x + 8 * u, foot - 3.8 * u, 1.3 * u, 1.8 * u, 3 * u, QColor(90, 76, 66));
}

void drawLargeTree(QPainter &p, double w, double h, Lcg &rng)
{
    // Unlike the village, the tree is placed and sized by fractions of w and h, not by u.
    const double baseX = w * 0.88;
    QPainterPath trunk;
    trunk.moveTo(baseX - w * 0.025, h * 0.92);
    trunk.cubicTo(baseX - w * 0.012, h * 0.75, baseX - w * 0.02, h * 0.6, baseX - w * 0.04, h * 0.42);
    trunk.lineTo(baseX + w * 0.02, h * 0.42);
    trunk.cubicTo(baseX + w * 0.012, h * 0.6, baseX + w * 0.015, h * 0.75, baseX + w * 0.03, h * 0.92);
    trunk.closeSubpath();
    QLinearGradient bark(baseX - w * 0.03, 0, baseX + w * 0.03, 0);
    bark.setColorAt(0.0, QColor(110, 84, 60));
    bark.setColorAt(1.0, QColor(52, 38, 26));
    fillShape(p, trunk, bark);
    p.setPen(QPen(QColor(70, 52, 36), h * 0.012, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(baseX - w * 0.01, h * 0.55), QPointF(baseX - w * 0.08, h * 0.38));
    p.drawLine(QPointF(baseX + w * 0.005, h * 0.5), QPointF(baseX + w * 0.07, h * 0.33));

    // The crown: shadowed clusters first, lit ones on top.
    for (int layer = 0; layer < 2; ++layer) {
        // The shadowed layer goes first; the lit layer's clusters are 0.8 the size and 0.03h
        // higher, and lie on top.
        const QColor light = layer == 0 ? QColor(58, 104, 44) : QColor(108, 156, 70);
        const QColor dark = layer == 0 ? QColor(24, 52, 22) : QColor(44, 86, 34);
        for (int i = 0; i < 26; ++i) {
            // Three generator values per cluster, 78 in all. The square root of a uniform value
            // spreads the clusters evenly over the ellipse of 0.13w by 0.2h around (baseX, 0.28h)
            // instead of crowding its centre.
            const double a = rng.range(0, 2 * pi);
            const double d = std::sqrt(rng.next());
            const double cx = baseX + std::cos(a) * w * 0.13 * d;
            const double cy = h * 0.28 + std::sin(a) * h * 0.2 * d - layer * h * 0.03;
            const double rr = h * rng.range(0.05, 0.085) * (layer == 0 ? 1.0 : 0.8);
            softBlob(p, QPointF(cx, cy), rr * 1.1, rr, light, dark);
        }
    }
    // A ground shadow that fades to transparent at its rim.
    softBlob(p, QPointF(baseX, h * 0.925), w * 0.07, h * 0.012, QColor(60, 96, 40, 160), QColor(60, 96, 40, 0));
}

} // namespace

void drawRing(QPainter &p, const QRect &r, const QColor &colour)
{
    // Each side lies one pixel inside r, and the bottom row is r.bottom(), top + height - 1:
    // QRect(654, 276, 129, 128) gets columns 654 and 782 and rows 276 and 403. Corners are painted
    // twice, which shows with translucent colours.
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), colour);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), colour);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), colour);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), colour);
}

void drawFramed(QPainter &p, const QRect &outer, const Picture &picture)
{
    // A faint shadow to the lower right lifts the picture off the margin.
    p.fillRect(outer.translated(2, 2), QColor(60, 36, 20, 28));
    // The picture and the rings later cover the outer rectangle itself, so the shadow shows only
    // in the strips to the right and below; where the two fills overlap, their alpha adds up.
    p.fillRect(outer.translated(1, 1), QColor(60, 36, 20, 36));
    // QRect(8, 8, 148, 204) gives the picture 10, 10, 144 x 200, leaving two pixels on each side
    // for the rings.
    const QRect inner = outer.adjusted(2, 2, -2, -2);
    p.save();
    // setClipRect replaces the caller's clip here; save and restore bring it back.
    p.setClipRect(inner);
    picture(p, QRectF(inner));
    p.restore();
    // The rings are drawn after the picture so none of it shows under the border: dark outside,
    // light inside.
    drawRing(p, outer, colours::frameBrown);
    drawRing(p, outer.adjusted(1, 1, -1, -1), colours::frameBrownLight);
}

void drawShadowedText(QPainter &p, const QRectF &r, int flags, const QString &text, double shadowOffset)
{
    // The caller's pen is the text colour and is set back before the last pass.
    const QPen pen = p.pen();
    // Two offsets with falling alpha give the shadow a soft edge without a blur pass.
    p.setPen(QColor(10, 10, 20, 90));
    p.drawText(r.translated(shadowOffset * 1.5, shadowOffset * 1.5), flags, text);
    p.setPen(QColor(10, 10, 20, 150));
    p.drawText(r.translated(shadowOffset, shadowOffset), flags, text);
    p.setPen(pen);
    p.drawText(r, flags, text);
}

void drawCoatOfArms(QPainter &p, const QRectF &r)
{
    // Coordinates run 50 x 60; drawLandscape passes a 5:6 rectangle, so the shield keeps its
    // shape.
    VirtualCanvas canvas(p, r, 50, 60);
    QPainterPath shield;
    shield.moveTo(2, 2);
    shield.lineTo(48, 2);
    shield.lineTo(48, 32);
    shield.cubicTo(48, 46, 34, 54, 25, 58);
    shield.cubicTo(16, 54, 2, 46, 2, 32);
    shield.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawPath(shield.translated(1.5, 1.5));
    QLinearGradient field(0, 2, 0, 58);
    field.setColorAt(0.0, QColor(196, 40, 36));
    field.setColorAt(1.0, QColor(132, 20, 22));
    p.setBrush(field);
    p.drawPath(shield);
    // Blue chief with three golden stars.
    p.save();
    // The chief is clipped to the shield; save and restore remove the clip before the tower.
    p.setClipPath(shield);
    p.fillRect(QRectF(2, 2, 46, 13), QColor(28, 64, 146));
    p.setBrush(QColor(244, 204, 80));
    for (double x : {12.0, 25.0, 38.0}) {
        QPainterPath star;
        // Ten points 36 degrees apart, starting at the top and alternating radius 4.2 and 1.8,
        // make a five-pointed star centred at y 8.6.
        for (int i = 0; i < 10; ++i) {
            const double a = -pi / 2 + i * pi / 5;
            const double rr = i % 2 == 0 ? 4.2 : 1.8;
            const QPointF pt(x + std::cos(a) * rr, 8.6 + std::sin(a) * rr);
            if (i == 0)
                star.moveTo(pt);
            else
                star.lineTo(pt);
        }
        star.closeSubpath();
        p.drawPath(star);
    }
    p.restore();
    // A silver tower: the stone of the place.
    QPainterPath tower;
    tower.moveTo(17, 48);
    tower.lineTo(17, 26);
    for (int i = 0; i < 4; ++i) {
        const double x = 17 + i * 5.34;
        tower.lineTo(x, 21);
        tower.lineTo(x + 2.67, 21);
        tower.lineTo(x + 2.67, 26);
        tower.lineTo(x + 5.34, 26);
    }
    tower.lineTo(33, 21);
    tower.lineTo(33, 48);
    tower.closeSubpath();
    fillShape(p, tower, QColor(236, 236, 232));
    archedWindow(p, 22.5, 38, 5, 10, QColor(60, 20, 20));
    p.setPen(QPen(QColor(214, 170, 60), 2.4));
    p.setBrush(Qt::NoBrush);
    // The gold edge is stroked last, over the field and the chief's edge.
    p.drawPath(shield);
}

void drawGlobe(QPainter &p, const QPointF &c, double radius, double opacity)
{
    p.save();
    // setOpacity covers every layer below; the info background passes 0.11.
    p.setOpacity(opacity);
    QRadialGradient sea(c + QPointF(-radius * 0.35, -radius * 0.4), radius * 1.35);
    sea.setColorAt(0.0, QColor(130, 196, 250));
    sea.setColorAt(0.45, QColor(36, 104, 200));
    sea.setColorAt(1.0, QColor(10, 34, 104));
    p.setPen(Qt::NoPen);
    p.setBrush(sea);
    p.drawEllipse(c, radius, radius);

    QPainterPath disc;
    disc.addEllipse(c, radius, radius);
    // IntersectClip keeps the caller's clip; the disc clip ends with the restore at the end.
    p.setClipPath(disc, Qt::IntersectClip);
    // Land in a lighter blue keeps the globe blue while still reading as Earth.
    QPainterPath land;
    // at() maps coordinates given in radii about the centre, so the continents scale with the
    // globe.
    auto at = [&](double x, double y) { return c + QPointF(x * radius, y * radius); };
    land.moveTo(at(-0.55, -0.55));
    land.cubicTo(at(-0.2, -0.8), at(0.1, -0.5), at(-0.05, -0.2));
    land.cubicTo(at(-0.15, 0.1), at(0.05, 0.35), at(-0.1, 0.7));
    land.cubicTo(at(-0.35, 0.55), at(-0.3, 0.2), at(-0.55, 0.05));
    land.cubicTo(at(-0.8, -0.1), at(-0.75, -0.4), at(-0.55, -0.55));
    land.moveTo(at(0.25, -0.6));
    land.cubicTo(at(0.6, -0.7), at(0.9, -0.3), at(0.7, 0.0));
    land.cubicTo(at(0.55, 0.2), at(0.35, 0.0), at(0.3, -0.2));
    land.cubicTo(at(0.15, -0.35), at(0.1, -0.5), at(0.25, -0.6));
    QLinearGradient landShade(at(-1, -1), at(1, 1));
    landShade.setColorAt(0.0, QColor(150, 210, 250, 220));
    landShade.setColorAt(1.0, QColor(60, 130, 210, 220));
    fillShape(p, land, landShade);

    // The line width has a floor of 0.8 pixel for small globes.
    p.setPen(QPen(QColor(230, 244, 255, 110), std::max(0.8, radius * 0.035)));
    p.setBrush(Qt::NoBrush);
    for (double lon : {0.0, 0.45, 0.8}) {
        // Meridians are ellipses of width radius * sin(lon * 90 degrees): 0 gives a vertical line,
        // 0.45 about 0.65 radius and 0.8 about 0.95 radius.
        const double rx = radius * std::sin(lon * pi / 2);
        p.drawEllipse(c, rx, radius);
    }
    for (double lat : {-0.6, -0.3, 0.0, 0.3, 0.6}) {
        // Latitude lines sit at the sine and end at the cosine of the same angle, so their ends
        // lie on the rim: 0.3 gives y 0.45 radius from the centre and a half-width of 0.89 radius.
        const double y = c.y() + radius * std::sin(lat * pi / 2);
        const double hw = radius * std::cos(lat * pi / 2);
        p.drawLine(QPointF(c.x() - hw, y), QPointF(c.x() + hw, y));
    }
    QRadialGradient gloss(c + QPointF(-radius * 0.4, -radius * 0.5), radius * 0.55);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 150));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawEllipse(c, radius, radius);
    p.restore();
}

void drawLandscape(QPainter &p, const QRectF &r, const LandscapeOptions &options)
{
    p.save();
    p.setClipRect(r, Qt::IntersectClip);
    p.translate(r.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    const double w = r.width();
    const double h = r.height();
    // Sizes follow u, a hundredth of the height: a 200-pixel-high frame gives u = 2.
    const double u = h / 100.0;
    const double foot = h * options.horizon;
    // A fresh generator with a fixed seed on each call makes each size paint the same scatter
    // every time.
    Lcg rng(20240917u);

    QLinearGradient sky(0, 0, 0, foot);
    sky.setColorAt(0.0, QColor(58, 108, 176));
    sky.setColorAt(0.55, QColor(128, 170, 212));
    sky.setColorAt(1.0, QColor(210, 222, 228));
    p.fillRect(QRectF(0, 0, w, h), sky);

    struct CloudSpot { double x, y, size; };
    const CloudSpot clouds[] = {{0.10, 0.14, 9}, {0.33, 0.09, 7}, {0.55, 0.18, 10},
                                {0.78, 0.10, 8}, {0.95, 0.24, 7}, {0.24, 0.30, 6}, {0.68, 0.33, 5}};
    // Cloud size grows with the aspect ratio but is capped: a 468 x 200 frame has w / h 2.34,
    // clamped to 1.6, while 850 x 650 gives about 1.31.
    for (const CloudSpot &c : clouds)
        drawCloud(p, QPointF(c.x * w, c.y * h), c.size * u * std::clamp(w / h, 1.0, 1.6), rng);

    const Ridge far = ridge(foot - 27 * u, 7 * u, 1.3, 3.1, 0.4, w);
    QLinearGradient haze(0, foot - 36 * u, 0, foot);
    haze.setColorAt(0.0, QColor(104, 142, 130));
    haze.setColorAt(1.0, QColor(80, 122, 96));
    fillShape(p, ridgePath(far, w, h), haze);
    // Crown counts follow w / u: in a 468 x 200 frame w / u is 234, so this ridge gets 327 crowns
    // and the middle ridge 374.
    forest(p, far, w, 12 * u, 1.4 * u, QColor(98, 140, 110), QColor(66, 104, 80), int(w / u * 1.4), rng);

    const Ridge mid = ridge(foot - 15 * u, 7 * u, 0.8, 2.3, 2.1, w);
    fillShape(p, ridgePath(mid, w, h), QColor(72, 118, 60));
    forest(p, mid, w, 14 * u, 1.9 * u, QColor(82, 134, 64), QColor(38, 78, 34), int(w / u * 1.6), rng);

    // Woods close to the village at both sides, where the meadow ends.
    const Ridge nearWoods = [&](double x) {
        // edge is 0 at either side and 0.5 in the middle; within 0.18 of a side the woods' top
        // sits at foot - 7u, and at the centre it sinks 0.32 * 60u = 19.2u to foot + 12.2u, under
        // the meadow painted next.
        const double edge = std::min(x, w - x) / w;
        return foot - 7 * u + std::max(0.0, edge - 0.18) * 60 * u;
    };
    forest(p, nearWoods, w, 4 * u, 2.6 * u, QColor(78, 128, 58), QColor(30, 66, 28), int(w / u * 0.9), rng);

    // Painted after the forests, the meadow covers the near woods' crowns that sank towards the
    // middle.
    QPainterPath meadow;
    meadow.moveTo(0, foot - 1 * u);
    meadow.cubicTo(w * 0.3, foot - 2.5 * u, w * 0.6, foot + 1 * u, w, foot - 2 * u);
    meadow.lineTo(w, h);
    meadow.lineTo(0, h);
    meadow.closeSubpath();
    QLinearGradient grass(0, foot, 0, h);
    grass.setColorAt(0.0, QColor(132, 172, 74));
    grass.setColorAt(1.0, QColor(84, 132, 48));
    fillShape(p, meadow, grass);

    // Houses appear only in frames wider than 1.4 heights: 468 x 200 gives 234 and gets them,
    // while 850 x 650 gives about 131 and does not.
    if (w / u > 140) {
        drawSmallHouse(p, w * 0.14, foot - 0.5 * u, u);
        drawSmallHouse(p, w * 0.74, foot + 0.2 * u, u);
    }
    // The buildings come after the meadow, so they stand on it.
    drawBuildings(p, w, foot, u);

    // Path across the meadow towards the church door.
    const double door = std::round(w * 0.5 - 4 * u) + 4 * u;
    QPainterPath lane;
    lane.moveTo(door - 1.2 * u, foot + 0.3 * u);
    // The lane is max(10u, 0.12w) wide at the bottom edge and 2.4u wide at the door, curving left
    // on the way down.
    lane.cubicTo(door - 4 * u, foot + (h - foot) * 0.35, w * 0.38, h * 0.9, w * 0.30, h);
    lane.lineTo(w * 0.30 + std::max(10 * u, w * 0.12), h);
    lane.cubicTo(w * 0.5, h * 0.9, door + 3 * u, foot + (h - foot) * 0.35, door + 1.2 * u, foot + 0.3 * u);
    lane.closeSubpath();
    QLinearGradient dust(0, foot, 0, h);
    dust.setColorAt(0.0, QColor(206, 192, 156));
    dust.setColorAt(1.0, QColor(176, 156, 116));
    fillShape(p, lane, dust);

    // Flowers and tufts keep the foreground from looking empty.
    p.setPen(Qt::NoPen);
    // The count follows the meadow's area in u², times 0.02; each flower takes three generator
    // values.
    for (int i = 0; i < int(w * (h - foot) / (u * u) * 0.02); ++i) {
        const double x = rng.range(0, w);
        const double y = rng.range(foot + 2 * u, h);
        // Sizes grow from 0.25u at the foot to 0.75u at the bottom, so nearer flowers are larger.
        const double s = u * (0.25 + 0.5 * (y - foot) / (h - foot));
        const double pick = rng.next();
        // Half are green tufts, 30% cream and 20% yellow.
        p.setBrush(pick < 0.5 ? QColor(70, 116, 42, 150) : pick < 0.8 ? QColor(250, 246, 220, 200) : QColor(232, 196, 70, 200));
        p.drawEllipse(QPointF(x, y), s, s * 0.7);
    }

    // The tree draws from the generator after the flowers, so changing the flower count moves
    // every cluster of its crown.
    if (options.largeTree)
        drawLargeTree(p, w, h, rng);

    if (options.titleLettering) {
        QFont f(QStringLiteral("DejaVu Serif"));
        // The lettering is 12% of the height, at least 8 pixels.
        f.setPixelSize(std::max(8, int(std::lround(h * 0.12))));
        f.setBold(true);
        f.setItalic(true);
        p.setFont(f);
        p.setPen(QColor(255, 255, 255));
        // The text box ends 3.5% of the width from the right; the shadow offset is 0.8% of the
        // height, at least 1.
        drawShadowedText(p, QRectF(0, h * 0.04, w - w * 0.035, h * 0.2), Qt::AlignRight | Qt::AlignTop,
                         QStringLiteral("Radio Jutrozor"), std::max(1.0, h * 0.008));
    }
    if (options.coatOfArms) {
        const double ah = h * 0.3;
        // The width follows drawCoatOfArms' 50 x 60 canvas; the shield sits 3.5% of the width from
        // the right and 5% of the height from the bottom.
        const double aw = ah * 50.0 / 60.0;
        drawCoatOfArms(p, QRectF(w - aw - w * 0.035, h - ah - h * 0.05, aw, ah));
    }
    // Restores the clip, translation, hints, pen, brush and font this function set.
    p.restore();
}

// --- the paintings -------------------------------------------------------

void drawMotherAndChild(QPainter &p, const QRectF &r)
{
    // Composed on a 100 x 138 canvas, stretched to whatever rectangle drawFramed passes.
    VirtualCanvas canvas(p, r, 100, 138);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gold(QPointF(50, 40), 95);
    gold.setColorAt(0.0, QColor(214, 172, 96));
    gold.setColorAt(0.6, QColor(150, 104, 52));
    gold.setColorAt(1.0, QColor(72, 44, 24));
    p.fillRect(QRectF(0, 0, 100, 138), gold);

    // The halo goes first, so the mantle and then the face cover its lower part.
    halo(p, QPointF(50, 29), 25);
    QPainterPath mantle;
    mantle.moveTo(50, 14);
    mantle.cubicTo(32, 14, 28, 40, 22, 58);
    mantle.cubicTo(14, 80, 6, 110, 2, 138);
    mantle.lineTo(98, 138);
    mantle.cubicTo(94, 110, 86, 80, 78, 58);
    mantle.cubicTo(72, 40, 68, 14, 50, 14);
    QLinearGradient blue(20, 0, 90, 0);
    blue.setColorAt(0.0, QColor(52, 78, 150));
    blue.setColorAt(0.6, QColor(30, 48, 108));
    blue.setColorAt(1.0, QColor(16, 26, 64));
    fillShape(p, mantle, blue);
    QPainterPath dress;
    dress.moveTo(44, 50);
    dress.lineTo(56, 50);
    dress.cubicTo(62, 80, 66, 110, 66, 138);
    dress.lineTo(34, 138);
    dress.cubicTo(36, 110, 40, 80, 44, 50);
    fillShape(p, dress, QColor(150, 36, 34));
    p.setPen(QPen(QColor(226, 186, 90), 1.2));
    p.setBrush(Qt::NoBrush);
    // The mantle's path returns to its start, so the gold stroke closes around it.
    p.drawPath(mantle);

    face(p, QPointF(50, 34), 8.5, 10.5, true);
    // Veil edge around the face.
    p.setPen(QPen(QColor(236, 226, 200), 2.0));
    // An upper arc from 20 to 160 degrees frames the top of the face.
    p.drawArc(QRectF(40, 22, 20, 26), 20 * 16, 140 * 16);

    // The child, held on the mother's left arm.
    halo(p, QPointF(35, 62), 10);
    QPainterPath cloth;
    cloth.addEllipse(QPointF(44, 80), 16, 9);
    QLinearGradient linen(30, 70, 60, 90);
    linen.setColorAt(0.0, QColor(246, 238, 216));
    linen.setColorAt(1.0, QColor(200, 184, 150));
    p.save();
    // Translate, rotate and translate back turn the swaddling cloth -22 degrees about its own
    // centre at (44, 80).
    p.translate(44, 80);
    p.rotate(-22);
    p.translate(-44, -80);
    fillShape(p, cloth, linen);
    p.restore();
    p.save();
    // This block keeps the translation, so the folds are drawn about the cloth's centre and turn
    // with it.
    p.translate(44, 80);
    p.rotate(-22);
    p.setPen(QPen(QColor(176, 158, 120), 0.8));
    p.setBrush(Qt::NoBrush);
    for (double dx : {-6.0, 0.0, 6.0})
        p.drawArc(QRectF(dx - 4, -7, 8, 14), -60 * 16, 120 * 16);
    p.restore();
    // The child's face and hair are drawn over the cloth; the other skin blobs are hands.
    softBlob(p, QPointF(59, 73), 2.6, 2, QColor(238, 204, 170), QColor(196, 146, 110));
    face(p, QPointF(35, 63), 6.5, 7, false);
    softBlob(p, QPointF(36, 57.5), 6, 2.6, QColor(168, 120, 64), QColor(120, 80, 40));
    softBlob(p, QPointF(58, 84), 4.5, 3.5, QColor(238, 204, 170), QColor(196, 146, 110));
    softBlob(p, QPointF(30, 88), 4, 3.2, QColor(238, 204, 170), QColor(196, 146, 110));
    // The vignette goes last, over everything.
    vignette(p, 100, 138, 150);
}

void drawFigureWithBook(QPainter &p, const QRectF &r)
{
    VirtualCanvas canvas(p, r, 100, 138);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, 0, 138);
    ground.setColorAt(0.0, QColor(92, 104, 78));
    ground.setColorAt(1.0, QColor(36, 38, 28));
    p.fillRect(QRectF(0, 0, 100, 138), ground);
    // Gilded arch behind the figure.
    QPainterPath arch;
    // The arch path is left open: the fill closes it along the bottom at y 138, while the gold
    // stroke follows only the sides and the curve.
    arch.moveTo(12, 138);
    arch.lineTo(12, 40);
    arch.arcTo(QRectF(12, 4, 76, 72), 180, -180);
    arch.lineTo(88, 138);
    p.setPen(QPen(QColor(204, 160, 76), 2.4));
    p.setBrush(QColor(120, 92, 54));
    p.drawPath(arch);

    // The halo comes before the robe, face, hair and beard, which overlap it.
    halo(p, QPointF(50, 30), 17);
    QPainterPath robe;
    robe.moveTo(50, 42);
    robe.cubicTo(30, 44, 24, 58, 20, 80);
    robe.lineTo(14, 138);
    robe.lineTo(86, 138);
    robe.lineTo(80, 80);
    robe.cubicTo(76, 58, 70, 44, 50, 42);
    QLinearGradient red(20, 0, 86, 0);
    red.setColorAt(0.0, QColor(186, 56, 44));
    red.setColorAt(1.0, QColor(104, 22, 20));
    fillShape(p, robe, red);
    QPainterPath cloak;
    cloak.moveTo(66, 46);
    cloak.cubicTo(80, 60, 84, 100, 86, 138);
    cloak.lineTo(56, 138);
    cloak.cubicTo(62, 110, 70, 80, 60, 48);
    cloak.closeSubpath();
    fillShape(p, cloak, QColor(46, 98, 70));

    face(p, QPointF(50, 30), 8, 10, true);
    // The hair goes over the top of the face; the beard follows below the mouth.
    softBlob(p, QPointF(50, 20.5), 8.5, 4, QColor(130, 96, 60), QColor(80, 56, 34));
    QPainterPath beard;
    beard.moveTo(43, 33);
    beard.cubicTo(43, 44, 48, 47, 50, 47);
    beard.cubicTo(52, 47, 57, 44, 57, 33);
    beard.cubicTo(54, 38, 46, 38, 43, 33);
    fillShape(p, beard, QColor(112, 80, 48));

    // The open book, tilted towards the viewer.
    QPainterPath left;
    // The two pages mirror each other about the spine at x 50.
    left.moveTo(26, 70);
    left.cubicTo(36, 66, 44, 68, 50, 72);
    left.lineTo(50, 94);
    left.cubicTo(44, 90, 36, 88, 28, 92);
    left.closeSubpath();
    QPainterPath right;
    right.moveTo(74, 70);
    right.cubicTo(64, 66, 56, 68, 50, 72);
    right.lineTo(50, 94);
    right.cubicTo(56, 90, 64, 88, 72, 92);
    right.closeSubpath();
    p.setPen(QPen(QColor(110, 40, 28), 1.6));
    p.setBrush(QColor(246, 238, 214));
    p.drawPath(left);
    p.drawPath(right);
    p.setPen(QPen(QColor(120, 104, 84), 0.8));
    // Five slanted lines of writing per page, 3.4 apart.
    for (int i = 0; i < 5; ++i) {
        const double y = 75 + i * 3.4;
        p.drawLine(QPointF(31, y + 0.2 * i), QPointF(47, y + 1.2));
        p.drawLine(QPointF(53, y + 1.2), QPointF(69, y + 0.2 * i));
    }
    // Hands holding the book's lower corners.
    softBlob(p, QPointF(27, 94), 4.2, 3.4, QColor(238, 204, 170), QColor(196, 146, 110));
    softBlob(p, QPointF(73, 94), 4.2, 3.4, QColor(238, 204, 170), QColor(196, 146, 110));
    vignette(p, 100, 138, 160);
}

void drawWingedPair(QPainter &p, const QRectF &r)
{
    VirtualCanvas canvas(p, r, 100, 138);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient wallTone(0, 0, 0, 100);
    wallTone.setColorAt(0.0, QColor(70, 92, 140));
    wallTone.setColorAt(1.0, QColor(150, 132, 104));
    p.fillRect(QRectF(0, 0, 100, 100), wallTone);
    QLinearGradient floor(0, 100, 0, 138);
    floor.setColorAt(0.0, QColor(168, 132, 90));
    floor.setColorAt(1.0, QColor(92, 64, 40));
    p.fillRect(QRectF(0, 100, 100, 38), floor);
    p.setPen(QPen(QColor(120, 88, 56), 0.8));
    // The floor lines converge towards x 50 at the wall, since each top is 0.4 of its bottom's
    // distance from the middle; x from -40 to 128 in steps of 12 gives 15 lines.
    for (double x = -40; x < 140; x += 12)
        p.drawLine(QPointF(50 + (x - 50) * 0.4, 100), QPointF(x, 138));

    // A ray of light from above between the two.
    QPainterPath ray;
    ray.moveTo(48, 0);
    ray.lineTo(56, 0);
    ray.lineTo(66, 60);
    ray.lineTo(62, 62);
    ray.closeSubpath();
    // Translucent, so the wall shows through.
    fillShape(p, ray, QColor(255, 226, 140, 70));

    // The angel at the left: wings behind, then the robe.
    for (int side = 0; side < 2; ++side) {
        // The far wing first, smaller and in shadow, then the near one.
        const double dx = side == 0 ? 9 : 0;
        // Side 0 is shifted 9 right and 4 down, coloured darker and painted first, so the near
        // wing covers it.
        const double lift = side == 0 ? 4 : 0;
        QPainterPath wing;
        wing.moveTo(30 + dx, 46);
        wing.cubicTo(22 + dx, 30 + lift, 14 + dx, 16 + lift, 4 + dx, 6 + lift);
        wing.cubicTo(6 + dx, 20 + lift, 7 + dx, 34, 11 + dx, 46);
        wing.quadTo(12 + dx, 53, 16 + dx, 51);
        wing.quadTo(17 + dx, 58, 21 + dx, 57);
        wing.quadTo(23 + dx, 64, 27 + dx, 62);
        wing.closeSubpath();
        QLinearGradient feather(4 + dx, 6, 30 + dx, 60);
        feather.setColorAt(0.0, side == 0 ? QColor(200, 160, 90) : QColor(252, 244, 224));
        feather.setColorAt(1.0, side == 0 ? QColor(130, 96, 56) : QColor(214, 180, 120));
        fillShape(p, wing, feather);
        // Four feather lines per wing.
        p.setPen(QPen(side == 0 ? QColor(110, 80, 44) : QColor(188, 150, 96), 0.6));
        for (int i = 0; i < 4; ++i)
            p.drawLine(QPointF(9 + dx + i * 3.5, 22 + i * 9 + lift), QPointF(25 + dx + i * 0.5, 46 + i * 2));
    }
    // The halo, robe, face and hair are painted in that order over the wings.
    halo(p, QPointF(30, 38), 9);
    QPainterPath angelRobe;
    angelRobe.moveTo(30, 46);
    angelRobe.cubicTo(20, 50, 16, 80, 12, 124);
    angelRobe.lineTo(48, 124);
    angelRobe.cubicTo(44, 80, 40, 50, 30, 46);
    QLinearGradient rose(12, 0, 48, 0);
    rose.setColorAt(0.0, QColor(236, 190, 176));
    rose.setColorAt(1.0, QColor(176, 110, 100));
    fillShape(p, angelRobe, rose);
    face(p, QPointF(30, 38), 6, 7.5, false);
    softBlob(p, QPointF(30, 31.5), 6.6, 3, QColor(222, 182, 96), QColor(170, 120, 50));
    // The arm is a thick round-capped line reaching towards the second figure.
    p.setPen(QPen(QColor(236, 204, 170), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(34, 60), QPointF(48, 56));

    // The second figure at the right, in blue, head bowed.
    halo(p, QPointF(70, 52), 9);
    QPainterPath maryRobe;
    maryRobe.moveTo(70, 58);
    maryRobe.cubicTo(58, 62, 56, 90, 54, 126);
    maryRobe.lineTo(90, 126);
    maryRobe.cubicTo(86, 90, 82, 62, 70, 58);
    QLinearGradient blue(54, 0, 90, 0);
    blue.setColorAt(0.0, QColor(60, 86, 160));
    blue.setColorAt(1.0, QColor(22, 34, 84));
    fillShape(p, maryRobe, blue);
    QPainterPath veil;
    // The veil is a plain ellipse behind the face, painted before it.
    veil.addEllipse(QPointF(70, 51), 8, 8.5);
    fillShape(p, veil, QColor(40, 60, 120));
    face(p, QPointF(70, 53), 5.5, 7, true);
    softBlob(p, QPointF(68, 72), 3.2, 2.6, QColor(238, 204, 170), QColor(196, 146, 110));
    softBlob(p, QPointF(73, 74), 3.2, 2.6, QColor(238, 204, 170), QColor(196, 146, 110));
    vignette(p, 100, 138, 140);
}

void drawPresenter(QPainter &p, const QRectF &r)
{
    // A landscape-shaped 140 x 100 canvas: the 468 x 332 slot scales it by about 3.3 on both axes.
    VirtualCanvas canvas(p, r, 140, 100);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient studio(0, 0, 140, 100);
    studio.setColorAt(0.0, QColor(30, 44, 78));
    studio.setColorAt(1.0, QColor(14, 20, 40));
    p.fillRect(QRectF(0, 0, 140, 100), studio);
    // Acoustic panels on the back wall.
    p.setPen(QPen(QColor(44, 62, 104), 0.5));
    // Seven by three panels, 17 wide at a pitch of 19, cover x 4-135 and y 4-59.
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 3; ++j) {
            QLinearGradient foam(0, 4 + j * 19, 0, 20 + j * 19);
            foam.setColorAt(0.0, QColor(46, 64, 106));
            foam.setColorAt(1.0, QColor(28, 40, 72));
            p.setBrush(foam);
            p.drawRoundedRect(QRectF(4 + i * 19, 4 + j * 19, 17, 17), 1.5, 1.5);
        }
    }
    // The spotlight is painted over the panels, brightening them around the presenter's head.
    QRadialGradient spot(QPointF(64, 30), 50);
    spot.setColorAt(0.0, QColor(255, 214, 150, 90));
    spot.setColorAt(1.0, QColor(255, 214, 150, 0));
    p.fillRect(QRectF(0, 0, 140, 100), spot);
    // "On air" lamp.
    p.setPen(QPen(QColor(20, 20, 20), 0.8));
    p.setBrush(QColor(214, 36, 30));
    p.drawRoundedRect(QRectF(108, 8, 26, 9), 1.5, 1.5);
    QFont f(QStringLiteral("DejaVu Sans"));
    // Six canvas units tall, so the lettering scales with the canvas.
    f.setPixelSize(6);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(255, 236, 220));
    p.drawText(QRectF(108, 8, 26, 9), Qt::AlignCenter, QStringLiteral("ON AIR"));

    // The presenter.
    QPainterPath body;
    body.moveTo(40, 100);
    body.cubicTo(40, 70, 44, 54, 62, 50);
    body.cubicTo(66, 49, 70, 49, 74, 50);
    body.cubicTo(92, 54, 96, 70, 96, 100);
    body.closeSubpath();
    QLinearGradient shirt(40, 0, 96, 0);
    shirt.setColorAt(0.0, QColor(176, 60, 52));
    shirt.setColorAt(1.0, QColor(104, 28, 30));
    fillShape(p, body, shirt);
    // The neck goes first, then the head over it.
    softBlob(p, QPointF(68, 47), 5, 5, QColor(228, 186, 150), QColor(186, 136, 100));
    softBlob(p, QPointF(68, 34), 10, 12.5, QColor(240, 206, 172), QColor(192, 142, 106));
    QPainterPath hair;
    hair.moveTo(57.5, 34);
    hair.cubicTo(56, 18, 80, 16, 78.5, 34);
    hair.cubicTo(76, 26, 62, 24, 57.5, 34);
    fillShape(p, hair, QColor(58, 40, 30));
    p.setBrush(QColor(60, 40, 34));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(64, 34), 1.3, 0.9);
    p.drawEllipse(QPointF(72.5, 34), 1.3, 0.9);
    p.setPen(QPen(QColor(168, 96, 84), 0.9, Qt::SolidLine, Qt::RoundCap));
    // A lower arc from 200 to 340 degrees, the smile.
    p.drawArc(QRectF(64, 38, 8, 5), 200 * 16, 140 * 16);

    // Headset: band over the head, ear cups, boom to the mouth.
    p.setPen(QPen(QColor(36, 36, 40), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The band spans 10 to 170 degrees over the head; the ear cups at x 57 and 79 sit at the sides
    // of the 20-wide head centred at x 68.
    p.drawArc(QRectF(55.5, 18.5, 25, 26), 10 * 16, 160 * 16);
    p.setPen(Qt::NoPen);
    softBlob(p, QPointF(57, 35), 3, 4.5, QColor(80, 80, 90), QColor(20, 20, 24));
    softBlob(p, QPointF(79, 35), 3, 4.5, QColor(80, 80, 90), QColor(20, 20, 24));
    p.setPen(QPen(QColor(30, 30, 34), 1.1, Qt::SolidLine, Qt::RoundCap));
    QPainterPath boom;
    boom.moveTo(57, 38);
    boom.cubicTo(57, 44, 60, 45, 64, 43.5);
    p.drawPath(boom);
    softBlob(p, QPointF(64.5, 43.3), 1.6, 1.3, QColor(90, 90, 96), QColor(20, 20, 24));

    // Desk, laptop, arms.
    QPainterPath desk;
    // The desk's top slopes from y 76 at the left to 72 at the right, and a light line marks that
    // edge.
    desk.moveTo(0, 76);
    desk.lineTo(140, 72);
    desk.lineTo(140, 100);
    desk.lineTo(0, 100);
    desk.closeSubpath();
    QLinearGradient wood(0, 72, 0, 100);
    wood.setColorAt(0.0, QColor(150, 100, 60));
    wood.setColorAt(0.12, QColor(118, 76, 44));
    wood.setColorAt(1.0, QColor(62, 38, 22));
    fillShape(p, desk, wood);
    p.setPen(QPen(QColor(190, 140, 90), 0.8));
    p.drawLine(QPointF(0, 76), QPointF(140, 72));

    QPainterPath lid;
    lid.moveTo(92, 74);
    lid.lineTo(98, 52);
    lid.lineTo(124, 51);
    lid.lineTo(122, 73);
    lid.closeSubpath();
    QLinearGradient alu(92, 50, 124, 74);
    alu.setColorAt(0.0, QColor(196, 200, 208));
    alu.setColorAt(1.0, QColor(120, 124, 134));
    fillShape(p, lid, alu);
    softBlob(p, QPointF(110, 62), 2.2, 2.2, QColor(250, 250, 255), QColor(200, 204, 214));
    QPainterPath glow;
    // A thin pale strip along the lid's left edge.
    glow.moveTo(92, 74);
    glow.lineTo(98, 52);
    glow.lineTo(96, 52);
    glow.lineTo(90, 74);
    glow.closeSubpath();
    fillShape(p, glow, QColor(140, 200, 255));
    QPainterPath base;
    base.moveTo(78, 76);
    base.lineTo(124, 73);
    base.lineTo(126, 76);
    base.lineTo(80, 79);
    base.closeSubpath();
    fillShape(p, base, QColor(150, 154, 164));

    // The arms and hands are painted after the laptop, so they lie over its base.
    QPainterPath armL;
    armL.moveTo(44, 70);
    armL.cubicTo(44, 78, 52, 82, 66, 79);
    armL.lineTo(66, 74);
    armL.cubicTo(56, 75, 52, 70, 52, 62);
    armL.closeSubpath();
    fillShape(p, armL, QColor(150, 44, 40));
    QPainterPath armR;
    armR.moveTo(92, 66);
    armR.cubicTo(92, 74, 88, 78, 82, 78);
    armR.lineTo(82, 74);
    armR.cubicTo(84, 72, 86, 68, 86, 62);
    armR.closeSubpath();
    fillShape(p, armR, QColor(120, 34, 34));
    softBlob(p, QPointF(68, 77), 3.6, 2.6, QColor(240, 206, 172), QColor(192, 142, 106));
    softBlob(p, QPointF(82, 76.5), 3.4, 2.5, QColor(240, 206, 172), QColor(192, 142, 106));

    // A coffee mug keeps the desk from looking staged.
    p.setPen(Qt::NoPen);
    QLinearGradient mug(20, 0, 28, 0);
    mug.setColorAt(0.0, QColor(240, 240, 236));
    mug.setColorAt(1.0, QColor(170, 170, 166));
    p.setBrush(mug);
    p.drawRoundedRect(QRectF(20, 68, 8, 9), 1, 1);
    p.setPen(QPen(QColor(190, 190, 186), 1.2));
    p.setBrush(Qt::NoBrush);
    // The right half of a circle, from -90 to 90 degrees, is the handle.
    p.drawArc(QRectF(26, 70, 5, 5), -90 * 16, 180 * 16);
}

} // namespace artwork::scenes
