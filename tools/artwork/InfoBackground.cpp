/*
 * Paints the info window's background: three framed scenes along the top and, below them, the
 * station's description over a faint globe. descriptionText asks bodySize for one body size at
 * which every line fits the 430 pixels between the margins. It sets headings two pixels larger in
 * bold italic and steps down the picture line by line from y 152.
 */
#include "InfoBackground.h"

#include "ArtworkColours.h"
#include "Scenes.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

namespace artwork {

namespace {

// Written without diacritics, as the station writes on its own pages.
struct Line {
    QString text;
    bool heading;
};

// descriptionText adds paragraph gaps before entries 3, 5 and 6 by index, so inserting or
// reordering lines moves those gaps.
const Line description[] = {
    {QStringLiteral("Radio Jutrozor - glas nase doline"), true},
    {QStringLiteral("Radio Jutrozor je lokalna radio stanica koja vec dugi"), false},
    {QStringLiteral("niz godina okuplja slusaoce iz nase doline i cijelog kraja."), false},
    {QStringLiteral("Emitujemo muziku, vijesti i price iz kraja, sport,"), false},
    {QStringLiteral("zanimljivosti, cestitke i emisije za sve generacije."), false},
    {QStringLiteral("Program: svaki dan od 7 do 23 sata"), true},
    {QStringLiteral("Slusajte nas uzivo preko interneta, gdje god da ste."), false},
};

constexpr double textLeft = 20;
constexpr double textRight = 450;

QFont textFont(bool heading, int pixelSize)
{
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(pixelSize);
    font.setBold(heading);
    font.setItalic(heading);
    return font;
}

// The largest body size at which every line fits between the margins.
int bodySize()
{
    // Tries 15 down to 10 and returns the first size at which all lines fit, headings at size + 2;
    // if none fits, 9 is returned without a check.
    for (int size = 15; size > 9; --size) {
        bool fits = true;
        for (const Line &line : description)
            fits = fits && QFontMetricsF(textFont(line.heading, line.heading ? size + 2 : size))
                                   .horizontalAdvance(line.text) <= textRight - textLeft;
        if (fits)
            return size;
    }
    return 9;
}

void descriptionText(QPainter &p)
{
    // Painted first so the text lies over it; opacity 0.11 keeps it faint.
    scenes::drawGlobe(p, QPointF(352, 246), 82, 0.11);
    const int size = bodySize();
    double y = 152;
    for (std::size_t i = 0; i < std::size(description); ++i) {
        const Line &line = description[i];
        const QFont font = textFont(line.heading, line.heading ? size + 2 : size);
        const QFontMetricsF metrics(font);
        // Paragraphs are set apart by half a line.
        if (i == 3 || i == 5 || i == 6)
            y += metrics.height() * 0.5;
        p.setFont(font);
        p.setPen(colours::infoText);
        // drawText takes a baseline point, so adding the ascent puts the top of the line at y.
        p.drawText(QPointF(textLeft, y + metrics.ascent()), line.text);
        y += metrics.height() + 2;
    }
}

} // namespace

QImage renderInfoBackground()
{
    QImage picture(500, 500, QImage::Format_RGB32);
    picture.fill(colours::infoBackground);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The frames run 5-101, 106-395 and 400-496 across with 5-pixel gaps, all ending at row 138,
    // above the text.
    scenes::drawFramed(p, QRect(5, 5, 96, 133), scenes::drawMotherAndChild);
    scenes::drawFramed(p, QRect(106, 5, 289, 133), [](QPainter &painter, const QRectF &r) {
        scenes::LandscapeOptions options;
        options.titleLettering = true;
        options.coatOfArms = true;
        scenes::drawLandscape(painter, r, options);
    });
    scenes::drawFramed(p, QRect(400, 5, 96, 133), scenes::drawFigureWithBook);
    descriptionText(p);
    p.end();
    return picture;
}

} // namespace artwork
