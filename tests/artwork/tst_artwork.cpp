// Checks the committed pictures against the window layout: the controls are
// laid over fixed places of the backgrounds, the buttons swap pictures that
// must differ only in their face, and the icon must have the byte layout the
// executable's resource table and the window descriptions carry.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>

namespace {

QString artworkPath(const QString &name)
{
    // RJ_ARTWORK_DIR must expand to a string literal for QStringLiteral; names are relative paths
    // below it, such as buttons/exit_normal.bmp.
    return QDir(QStringLiteral(RJ_ARTWORK_DIR)).filePath(name);
}

QByteArray readAll(const QString &name)
{
    // A missing or unreadable file gives an empty array, so the callers' size and header checks
    // fail with their own messages.
    QFile file(artworkPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Decodes by content, never by file suffix, so a misnamed file fails.
QImage load(const QString &name, QByteArray *format = nullptr)
{
    QImageReader reader(artworkPath(name));
    reader.setDecideFormatFromContent(true);
    // The detected format is handed back so the JPEG test can require jpeg, not merely a picture
    // of the right size.
    if (format)
        *format = reader.format();
    // Converting to RGB32 makes pixel() return the same kind of value whether the decoder produced
    // a palette, 24-bit or JPEG image, so colours compare directly.
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// A little-endian field of a file's headers. Past the end it reads as 0, so
// a short file fails the comparisons instead of reading beyond its buffer.
template <typename T>
T field(const QByteArray &bytes, qsizetype at)
{
    // Example: a u32 at 50 in a 52-byte array needs bytes 50-53; 54 > 52, so it reads 0.
    if (at < 0 || at + qsizetype(sizeof(T)) > bytes.size())
        return 0;
    return qFromLittleEndian<T>(bytes.sliced(at, sizeof(T)).constData());
}

quint32 u32(const QByteArray &bytes, qsizetype at)
{
    return field<quint32>(bytes, at);
}

qint32 s32(const QByteArray &bytes, qsizetype at)
{
    return field<qint32>(bytes, at);
}

quint16 u16(const QByteArray &bytes, qsizetype at)
{
    return field<quint16>(bytes, at);
}

int channelDistance(QRgb a, QRgb b)
{
    // Example: frameBrown (84, 50, 28) against a seen (100, 45, 30) gives max(16, 5, 2) = 16;
    // alpha is not compared.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

QString describe(QRgb c)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// The largest channel difference from colour anywhere in area, with where it is.
struct Deviation {
    // With no pixel over distance 0 the struct stays as made: worst 0, at (0, 0), seen 0.
    int worst = 0;
    QPoint at;
    QRgb seen = 0;
};

Deviation deviationFrom(const QImage &picture, const QRect &area, QRgb colour)
{
    Deviation d;
    // Both edges of area are included, since QRect's bottom() and right() are its last row and
    // column.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const int distance = channelDistance(picture.pixel(x, y), colour);
            // Only a strictly larger distance replaces the record, so ties keep the first such
            // pixel in row order.
            if (distance > d.worst)
                d = {distance, QPoint(x, y), picture.pixel(x, y)};
        }
    return d;
}

double meanLuminance(const QImage &picture, const QRect &area)
{
    // qGray weighs red, green and blue 11:16:5, giving a brightness from 0 to 255.
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qGray(picture.pixel(x, y));
    // The divisor matches the loop: a rect from (10, 566) to (839, 617) is 830 x 52 pixels.
    return sum / (double(area.width()) * area.height());
}

int countPixels(const QImage &picture, const QRect &area, const std::function<bool(QRgb)> &test)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(picture.pixel(x, y)) ? 1 : 0;
    return n;
}

bool nearWhite(QRgb c)
{
    // All three channels must exceed 230, so a light but coloured pixel does not count as
    // lettering.
    return qRed(c) > 230 && qGreen(c) > 230 && qBlue(c) > 230;
}

// Expected colours of plain ground and frames; the JPEG checks allow a tolerance, while
// buttonMargin is matched exactly against the lossless bitmaps.
const QRgb mainMargin = qRgb(225, 211, 202);
const QRgb frameBrown = qRgb(84, 50, 28);
const QRgb statusOlive = qRgb(192, 187, 147);
const QRgb infoPlain = qRgb(236, 233, 216);
const QRgb buttonMargin = qRgb(226, 211, 201);

// The button layout, counted from the top-left pixel.
const QRect buttonPlate(8, 4, 129, 39); // the black outline's outer edge
// QRect(x, y, w, h): the plate covers columns 8-136 and rows 4-42, the face 9-135 and 5-41, so the
// black outline is the one-pixel ring between them.
const QRect buttonFace(9, 5, 127, 37);

// 6 bytes of header and 3 x 16 of directory make 54, the first image's offset; 54 + 3752 = 3806
// and 3806 + 2216 = 6022 are the next offsets, and 6022 + 1384 = 7406.
constexpr int iconFileBytes = 7406;

// bytes is 40 of header, 1024 of palette, size x size 8-bit pixels and maskBytes: for 48, 40 +
// 1024 + 2304 + 384 = 3752. Each 1-bit mask row is padded to 4 bytes, so 48 pixels take 8 bytes a
// row, 384 in all.
struct IconImage {
    int size;
    int bytes;
    int offset;
    int maskBytes;
};

const IconImage iconImages[] = {
    {48, 3752, 54, 384},
    {32, 2216, 3806, 128},
    {16, 1384, 6022, 64},
};

} // namespace

// Each test with a _data companion runs once for every row that companion adds.
class ArtworkTest : public QObject {
    Q_OBJECT

private slots:
    void jpeg_decodesAtItsWindowSize_data();
    void jpeg_decodesAtItsWindowSize();
    void buttonBitmap_isUncompressed24BitAt145x47_data();
    void buttonBitmap_isUncompressed24BitAt145x47();

    void mainBackground_samplePoint_hasRegionColour_data();
    void mainBackground_samplePoint_hasRegionColour();
    void plainArea_isOneColourThroughout_data();
    void plainArea_isOneColourThroughout();

    void buttonPair_differsOnlyInALighterFace_data();
    void buttonPair_differsOnlyInALighterFace();

    void infoBackground_textBlock_carriesDarkBrownLettering();
    void pictureWindow_hasGoldenEdgesAndADarkTitleBand();

    void iconFile_headerAndDirectory_matchTheThreeImages_data();
    void iconFile_headerAndDirectory_matchTheThreeImages();
    void iconImage_isOpaque256ColourLandscape_data();
    void iconImage_isOpaque256ColourLandscape();
    void iconFile_decodesAsThreeImages();
};

void ArtworkTest::jpeg_decodesAtItsWindowSize_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::newRow("main background") << "main_background.jpg" << QSize(800, 600);
    QTest::newRow("info background") << "info_background.jpg" << QSize(500, 500);
    QTest::newRow("picture window") << "picture_window.jpg" << QSize(850, 650);
}

void ArtworkTest::jpeg_decodesAtItsWindowSize()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QByteArray format;
    const QImage picture = load(file, &format);
    QVERIFY2(!picture.isNull(), qPrintable(file + " does not decode"));
    // A file of another format named .jpg might still decode, so the format is checked on its own.
    QCOMPARE(format, QByteArray("jpeg"));
    QCOMPARE(picture.size(), size);
}

void ArtworkTest::buttonBitmap_isUncompressed24BitAt145x47_data()
{
    QTest::addColumn<QString>("file");
    // Four commands times two tones give eight rows, such as buttons/internet_normal.bmp.
    for (const char *command : {"internet", "sound", "info", "exit"})
        for (const char *tone : {"normal", "highlighted"}) {
            const QString file = QStringLiteral("buttons/%1_%2.bmp").arg(QLatin1String(command), QLatin1String(tone));
            QTest::newRow(qPrintable(file)) << file;
        }
}

void ArtworkTest::buttonBitmap_isUncompressed24BitAt145x47()
{
    QFETCH(QString, file);
    const QByteArray bmp = readAll(file);
    // 54 bytes are the 14-byte file header plus the 40-byte info header, the least every field
    // read below needs.
    QVERIFY2(bmp.size() >= 54, qPrintable(file + " is missing or too short for its headers"));
    QCOMPARE(bmp.left(2), QByteArray("BM"));
    // The size stored at byte 2 must equal the real file length.
    QCOMPARE(qsizetype(u32(bmp, 2)), bmp.size());
    const quint32 pixelOffset = u32(bmp, 10);
    QCOMPARE(u32(bmp, 14), 40u); // BITMAPINFOHEADER
    QCOMPARE(s32(bmp, 18), 145);
    QCOMPARE(s32(bmp, 22), 47); // positive: bottom row first
    // One plane, 24 bits a pixel, and compression 0 below.
    QCOMPARE(u16(bmp, 26), quint16(1));
    QCOMPARE(u16(bmp, 28), quint16(24));
    QCOMPARE(u32(bmp, 30), 0u); // BI_RGB
    // Rows are padded to a multiple of 4 bytes: 145 x 3 = 435, (435 + 3) / 4 x 4 = 436, so 47 rows
    // need 20492 bytes after the pixel offset.
    const qsizetype rowBytes = (145 * 3 + 3) / 4 * 4;
    QVERIFY2(qsizetype(pixelOffset) + rowBytes * 47 <= bmp.size(), "pixel rows run past the end of the file");
    QCOMPARE(load(file).size(), QSize(145, 47));
}

void ArtworkTest::mainBackground_samplePoint_hasRegionColour_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<int>("tolerance");

    // Frames are 2 px wide next to strong edges, so JPEG blurs them more
    // than the flat areas: they get a wider tolerance.
    const int frame = 40;
    QTest::newRow("frame of top-left painting, left edge") << QPoint(8, 110) << frameBrown << frame;
    QTest::newRow("frame of landscape photograph, top edge") << QPoint(400, 8) << frameBrown << frame;
    QTest::newRow("frame of landscape photograph, right edge") << QPoint(635, 110) << frameBrown << frame;
    QTest::newRow("frame of top-right painting, right edge") << QPoint(792, 110) << frameBrown << frame;
    QTest::newRow("frame of lower-left painting, bottom edge") << QPoint(80, 554) << frameBrown << frame;
    QTest::newRow("frame of presenter photograph, left edge") << QPoint(164, 380) << frameBrown << frame;
    QTest::newRow("frame of right panel, left edge") << QPoint(644, 300) << frameBrown << frame;
    QTest::newRow("frame of bottom bar, top edge") << QPoint(400, 562) << frameBrown << frame;

    // The black outlines are thin lines between lighter grounds, so they get the widest tolerance.
    QTest::newRow("status frame outer outline") << QPoint(654, 340) << qRgb(0, 0, 0) << 45;
    QTest::newRow("status frame inner outline") << QPoint(718, 280) << qRgb(0, 0, 0) << 45;
    // The centre lies far from any edge and must match closely; the corners, close to the frame,
    // get more room for JPEG blur.
    QTest::newRow("olive field, centre") << QPoint(718, 339) << statusOlive << 8;
    QTest::newRow("olive field, top-left corner") << QPoint(659, 281) << statusOlive << 20;
    QTest::newRow("olive field, top-right corner") << QPoint(777, 281) << statusOlive << 20;
    QTest::newRow("olive field, bottom-left corner") << QPoint(659, 397) << statusOlive << 20;
    QTest::newRow("olive field, bottom-right corner") << QPoint(777, 397) << statusOlive << 20;

    // Flat margin areas should be nearly untouched by compression.
    const int flat = 6;
    QTest::newRow("margin, top-left corner") << QPoint(3, 3) << mainMargin << flat;
    QTest::newRow("margin between top-left and top-centre") << QPoint(160, 110) << mainMargin << flat;
    QTest::newRow("margin between top-centre and top-right") << QPoint(640, 60) << mainMargin << flat;
    QTest::newRow("margin below the top row") << QPoint(400, 215) << mainMargin << flat;
    QTest::newRow("margin above the logo") << QPoint(80, 230) << mainMargin << flat;
    QTest::newRow("margin right of the right panel") << QPoint(797, 400) << mainMargin << flat;
    QTest::newRow("margin above the bottom bar") << QPoint(400, 559) << mainMargin << flat;
    QTest::newRow("margin below the bottom bar") << QPoint(400, 579) << mainMargin << flat;
    QTest::newRow("right panel inside, beside the status frame") << QPoint(649, 340) << mainMargin << flat;
}

void ArtworkTest::mainBackground_samplePoint_hasRegionColour()
{
    QFETCH(QPoint, point);
    QFETCH(QRgb, colour);
    QFETCH(int, tolerance);
    // The picture is loaded afresh for every row.
    const QImage picture = load(QStringLiteral("main_background.jpg"));
    QVERIFY(!picture.isNull());
    const QRgb seen = picture.pixel(point);
    // A failure names the point, the colour seen, the colour expected and the tolerance.
    QVERIFY2(channelDistance(seen, colour) <= tolerance,
             qPrintable(QStringLiteral("at (%1, %2): %3, expected %4 within %5")
                            .arg(point.x()).arg(point.y()).arg(describe(seen), describe(colour)).arg(tolerance)));
}

void ArtworkTest::plainArea_isOneColourThroughout_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRgb>("colour");

    // Controls sit on these areas or they lie outside the window's client
    // area; a stray drawing in them would show around a control.
    QTest::newRow("main: media player slot 10-151 x 310-342")
        << "main_background.jpg" << QRect(QPoint(10, 310), QPoint(151, 342)) << mainMargin;
    // Rows 582-599 are the last 18 of the 600-pixel picture.
    QTest::newRow("main: rows 582-599 below the client area")
        << "main_background.jpg" << QRect(QPoint(0, 582), QPoint(799, 599)) << mainMargin;
    QTest::newRow("main: right panel strip left of Sound/Info/Exit")
        << "main_background.jpg" << QRect(QPoint(646, 407), QPoint(647, 547)) << mainMargin;
    QTest::newRow("info: bottom strip 5-494 x 358-400")
        << "info_background.jpg" << QRect(QPoint(5, 358), QPoint(494, 400)) << infoPlain;
    QTest::newRow("info: rows 406-499 below the client area")
        << "info_background.jpg" << QRect(QPoint(0, 406), QPoint(499, 499)) << infoPlain;
    QTest::newRow("info: left edge beside the text block")
        << "info_background.jpg" << QRect(QPoint(0, 145), QPoint(3, 405)) << infoPlain;
}

void ArtworkTest::plainArea_isOneColourThroughout()
{
    QFETCH(QString, file);
    QFETCH(QRect, area);
    QFETCH(QRgb, colour);
    const QImage picture = load(file);
    QVERIFY(!picture.isNull());
    // The tolerance is 6 for every area, and a failure names only the single worst pixel.
    const Deviation d = deviationFrom(picture, area, colour);
    QVERIFY2(d.worst <= 6, qPrintable(QStringLiteral("at (%1, %2): %3, expected %4")
                                          .arg(d.at.x()).arg(d.at.y()).arg(describe(d.seen), describe(colour))));
}

void ArtworkTest::buttonPair_differsOnlyInALighterFace_data()
{
    QTest::addColumn<QString>("command");
    for (const char *command : {"internet", "sound", "info", "exit"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

void ArtworkTest::buttonPair_differsOnlyInALighterFace()
{
    QFETCH(QString, command);
    const QImage normal = load(QStringLiteral("buttons/%1_normal.bmp").arg(command));
    const QImage lit = load(QStringLiteral("buttons/%1_highlighted.bmp").arg(command));
    // Sizes are checked first, so the loops below never ask for a pixel outside either picture.
    QCOMPARE(normal.size(), QSize(145, 47));
    QCOMPARE(lit.size(), QSize(145, 47));

    for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 145; ++x) {
            const QPoint at(x, y);
            // The face is skipped here; its gradient and lettering are checked below.
            if (buttonFace.contains(at))
                continue;
            const QString where = QStringLiteral("at (%1, %2)").arg(x).arg(y);
            // The hover swap must change nothing around the face.
            QVERIFY2(normal.pixel(at) == lit.pixel(at), qPrintable(where + " the two pictures differ outside the face"));
            // Bitmaps are lossless, so outside the face the match is exact: black on the outline
            // ring, buttonMargin beyond it.
            const QRgb expected = buttonPlate.contains(at) ? qRgb(0, 0, 0) : buttonMargin;
            QVERIFY2(normal.pixel(at) == expected,
                     qPrintable(where + ": " + describe(normal.pixel(at)) + ", expected " + describe(expected)));
        }

    // Column 10 lies left of any lettering, so it shows the bare gradient.
    struct Stop {
        int row;
        QRgb normal, lit;
    };
    // Rows 5 and 41 are the face's first and last rows and 24 lies near its middle; at each the
    // highlighted colour is the lighter one, and both must lie within 6 per channel of these
    // values.
    const Stop stops[] = {
        {5, qRgb(131, 63, 31), qRgb(154, 93, 64)},
        {24, qRgb(211, 158, 129), qRgb(216, 166, 139)},
        {41, qRgb(158, 81, 38), qRgb(175, 107, 69)},
    };
    for (const Stop &s : stops) {
        QVERIFY2(channelDistance(normal.pixel(10, s.row), s.normal) <= 6,
                 qPrintable(QStringLiteral("normal face row %1: %2").arg(s.row).arg(describe(normal.pixel(10, s.row)))));
        QVERIFY2(channelDistance(lit.pixel(10, s.row), s.lit) <= 6,
                 qPrintable(QStringLiteral("highlighted face row %1: %2").arg(s.row).arg(describe(lit.pixel(10, s.row)))));
    }
    // Over the whole face, lettering included, the highlighted picture must average more than 5
    // grey levels brighter.
    QVERIFY2(meanLuminance(lit, buttonFace) > meanLuminance(normal, buttonFace) + 5,
             "the highlighted face is not lighter than the normal one");

    // The word is there, in white, in both pictures.
    for (const QImage *picture : {&normal, &lit})
        QVERIFY2(countPixels(*picture, buttonFace, nearWhite) > 60, "no white lettering on the face");
}

void ArtworkTest::infoBackground_textBlock_carriesDarkBrownLettering()
{
    const QImage picture = load(QStringLiteral("info_background.jpg"));
    // The size is checked so that the fixed points and areas below lie inside the picture.
    QCOMPARE(picture.size(), QSize(500, 500));
    const QRect textBlock(QPoint(15, 150), QPoint(450, 335));
    // Dark brown here means red under 140, red above green and green at least blue; the block from
    // (15, 150) to (450, 335) needs more than 1500 such pixels.
    const int lettering = countPixels(picture, textBlock, [](QRgb c) {
        return qRed(c) < 140 && qRed(c) > qGreen(c) && qGreen(c) >= qBlue(c);
    });
    QVERIFY2(lettering > 1500, qPrintable(QStringLiteral("only %1 dark-brown pixels in the text block").arg(lettering)));
    // Outside the three framed pictures and the text the ground is plain.
    for (const QPoint &p : {QPoint(2, 2), QPoint(499, 250), QPoint(470, 200), QPoint(250, 343)})
        QVERIFY2(channelDistance(picture.pixel(p), infoPlain) <= 6,
                 qPrintable(QStringLiteral("at (%1, %2): %3").arg(p.x()).arg(p.y()).arg(describe(picture.pixel(p)))));
    // The top band holds framed pictures, not plain ground.
    QVERIFY2(deviationFrom(picture, QRect(QPoint(10, 10), QPoint(490, 130)), infoPlain).worst > 100,
             "the top band is empty");
}

void ArtworkTest::pictureWindow_hasGoldenEdgesAndADarkTitleBand()
{
    const QImage picture = load(QStringLiteral("picture_window.jpg"));
    QCOMPARE(picture.size(), QSize(850, 650));
    // Golden means strong red, red above green, and green more than 40 above blue.
    auto golden = [](QRgb c) { return qRed(c) > 170 && qRed(c) > qGreen(c) && qGreen(c) > qBlue(c) + 40; };
    // The points lie one or two pixels in from each border of the 850 x 650 picture: x = 1 and
    // 848, y = 1 and 648.
    for (const QPoint &p : {QPoint(1, 100), QPoint(1, 600), QPoint(848, 300), QPoint(425, 1), QPoint(300, 648)})
        QVERIFY2(golden(picture.pixel(p)),
                 qPrintable(QStringLiteral("edge at (%1, %2) is %3, not golden").arg(p.x()).arg(p.y()).arg(describe(picture.pixel(p)))));
    const QRect band(QPoint(10, 566), QPoint(839, 617));
    const QRect meadowBelow(QPoint(10, 625), QPoint(839, 644));
    // The band must average under three quarters of the brightness of the meadow strip just below
    // it, yet hold more than 400 pixels brighter than grey 200 for the title.
    QVERIFY2(meanLuminance(picture, band) < 0.75 * meanLuminance(picture, meadowBelow),
             "the title band is not darker than the meadow below it");
    QVERIFY2(countPixels(picture, band, [](QRgb c) { return qGray(c) > 200; }) > 400, "no light title in the band");
}

void ArtworkTest::iconFile_headerAndDirectory_matchTheThreeImages_data()
{
    QTest::addColumn<int>("index");
    // Each row is an index into iconImages, in the order of the icon's directory.
    QTest::newRow("48 x 48") << 0;
    QTest::newRow("32 x 32") << 1;
    QTest::newRow("16 x 16") << 2;
}

void ArtworkTest::iconFile_headerAndDirectory_matchTheThreeImages()
{
    QFETCH(int, index);
    const IconImage &image = iconImages[index];
    const QByteArray ico = readAll(QStringLiteral("icon/program.ico"));
    QCOMPARE(ico.size(), iconFileBytes);
    // Reserved 0, type 1 for an icon, then three images.
    QCOMPARE(u16(ico, 0), quint16(0));
    QCOMPARE(u16(ico, 2), quint16(1));
    QCOMPARE(u16(ico, 4), quint16(3));

    // Directory entries are 16 bytes each after the 6-byte header, so index 2 starts at 38.
    const qsizetype entry = 6 + 16 * index;
    QCOMPARE(int(quint8(ico[entry])), image.size);
    QCOMPARE(int(quint8(ico[entry + 1])), image.size);
    QCOMPARE(int(quint8(ico[entry + 2])), 0); // colour count
    QCOMPARE(int(quint8(ico[entry + 3])), 0);
    // One plane and 8 bits a pixel, matching the image headers checked in the next test.
    QCOMPARE(u16(ico, entry + 4), quint16(1));
    QCOMPARE(u16(ico, entry + 6), quint16(8));
    QCOMPARE(int(u32(ico, entry + 8)), image.bytes);
    QCOMPARE(int(u32(ico, entry + 12)), image.offset);

    // The raw image files feed the executable's icon resources; they must
    // be the very bytes the window icon carries.
    const QByteArray dib = readAll(QStringLiteral("icon/icon_%1.dib").arg(image.size));
    // The .dib must have exactly the entry's length and equal the bytes found at its offset.
    QCOMPARE(dib.size(), image.bytes);
    QVERIFY2(ico.mid(image.offset, image.bytes) == dib, "the .dib file differs from the image inside the .ico");
}

void ArtworkTest::iconImage_isOpaque256ColourLandscape_data()
{
    // Reuses the same three index rows.
    iconFile_headerAndDirectory_matchTheThreeImages_data();
}

void ArtworkTest::iconImage_isOpaque256ColourLandscape()
{
    QFETCH(int, index);
    const IconImage &image = iconImages[index];
    const QByteArray dib = readAll(QStringLiteral("icon/icon_%1.dib").arg(image.size));
    QCOMPARE(dib.size(), image.bytes);

    QCOMPARE(u32(dib, 0), 40u);
    QCOMPARE(s32(dib, 4), image.size);
    // The height counts the colour image and its AND mask together, so it is twice the width.
    QCOMPARE(s32(dib, 8), 2 * image.size);
    QCOMPARE(u16(dib, 12), quint16(1));
    QCOMPARE(u16(dib, 14), quint16(8));
    for (int field = 16; field < 40; field += 4) // compression, image size, resolutions, colours used, important
        QVERIFY2(u32(dib, field) == 0, qPrintable(QStringLiteral("header field at byte %1 is not 0").arg(field)));

    const qsizetype palette = 40;
    // The palette holds 256 four-byte entries (blue, green, red, then a byte that must be 0) right
    // after the 40-byte header.
    for (int i = 0; i < 256; ++i)
        QVERIFY2(dib[palette + 4 * i + 3] == 0, qPrintable(QStringLiteral("palette entry %1 has a non-zero fourth byte").arg(i)));

    const qsizetype pixels = palette + 1024;
    // 8-bit rows of 48, 32 or 16 pixels are already multiples of 4 bytes, so the pixels take
    // exactly size x size bytes: for 48 the mask starts at 1064 + 2304 = 3368, leaving 384.
    const qsizetype mask = pixels + qsizetype(image.size) * image.size;
    QCOMPARE(dib.size() - mask, qsizetype(image.maskBytes));
    QVERIFY2(std::all_of(dib.begin() + mask, dib.end(), [](char b) { return b == 0; }),
             "the AND mask makes some pixel transparent");

    // A landscape: sky on top, meadow at the bottom (rows are stored bottom first).
    auto rowColour = [&](int rowFromTop) {
        long r = 0, g = 0, b = 0;
        // Stored rows run bottom up: row 1 from the top of a 48-pixel image is stored row 46.
        const qsizetype row = pixels + qsizetype(image.size - 1 - rowFromTop) * image.size;
        for (int x = 0; x < image.size; ++x) {
            // Each pixel byte indexes the palette, whose entries are blue, green, red.
            const qsizetype entry = palette + 4 * quint8(dib[row + x]);
            b += quint8(dib[entry]);
            g += quint8(dib[entry + 1]);
            r += quint8(dib[entry + 2]);
        }
        // The row's mean colour, from the integer average of each channel.
        return qRgb(int(r / image.size), int(g / image.size), int(b / image.size));
    };
    const QRgb top = rowColour(1);
    const QRgb bottom = rowColour(image.size - 1);
    QVERIFY2(qBlue(top) > qRed(top), qPrintable("top row is not sky: " + describe(top)));
    QVERIFY2(qGreen(bottom) > qRed(bottom) && qGreen(bottom) > qBlue(bottom),
             qPrintable("bottom row is not meadow: " + describe(bottom)));
    // Marks every palette index the pixel bytes use; at least 24 distinct indices are required.
    std::array<bool, 256> used{};
    for (qsizetype i = pixels; i < mask; ++i)
        used[quint8(dib[i])] = true;
    QVERIFY2(std::count(used.begin(), used.end(), true) >= 24, "too few colours for a picture");
}

void ArtworkTest::iconFile_decodesAsThreeImages()
{
    QImageReader reader(artworkPath(QStringLiteral("icon/program.ico")));
    reader.setDecideFormatFromContent(true);
    // The reader reports ico only when Qt has a handler for that format, so this also needs that
    // plugin.
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 3);
    QList<QSize> sizes;
    for (int i = 0; i < 3; ++i) {
        // Images are read in directory order, so the sizes must come out 48, 32, 16.
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        // Without an alpha channel the check passes; with one, the top-left pixel must be fully
        // opaque.
        QVERIFY2(!image.hasAlphaChannel() || image.convertToFormat(QImage::Format_ARGB32).pixel(0, 0) >> 24 == 0xff,
                 "the icon decodes with a transparent corner");
        sizes.append(image.size());
    }
    QCOMPARE(sizes, (QList<QSize>{{48, 48}, {32, 32}, {16, 16}}));
}

// Runs the tests with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(ArtworkTest)
#include "tst_artwork.moc"
