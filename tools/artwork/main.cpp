// Draws the program's artwork into resources/artwork (or the folder given as
// the only argument). Run it after changing any picture and commit its output;
// the program itself never runs this.

#include "BmpWriter.h"
#include "ButtonPictures.h"
#include "IconWriter.h"
#include "InfoBackground.h"
#include "JpegWriter.h"
#include "MainBackground.h"
#include "PictureWindowPhoto.h"
#include "Scenes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>
#include <stdexcept>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void writeJpeg(const QString &path, const QImage &picture)
{
    writeFile(path, artwork::encodeJpeg(picture, 90));
}

void writePng(const QString &path, const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG"))
        throw std::runtime_error("cannot encode " + path.toStdString());
    writeFile(path, bytes);
}

// The icon is too small to draw directly: the scene is painted at four times
// the size and scaled down, which keeps the tower and the hills legible.
QImage iconPicture(int size)
{
    const int large = size * 4;
    QImage canvas(large, large, QImage::Format_RGB32);
    QPainter p(&canvas);
    artwork::scenes::LandscapeOptions options;
    options.horizon = 0.64;
    // Zoomed in on the village: at 16 px the whole valley would be a smear.
    const double zoom = 1.3;
    artwork::scenes::drawLandscape(p, QRectF(-large * (zoom - 1) / 2, -large * 0.03, large * zoom, large * zoom),
                                   options);
    p.end();
    return canvas.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void writeIcon(const QDir &out)
{
    QList<QByteArray> images;
    for (int size : {48, 32, 16}) {
        images.append(artwork::encodeIconImage(iconPicture(size)));
        writeFile(out.filePath(QStringLiteral("icon/icon_%1.dib").arg(size)), images.last());
        // The desktop's icon theme wants PNG; same pixels as the icon file.
        writePng(out.filePath(QStringLiteral("icon/icon_%1.png").arg(size)), artwork::decodeIconImage(images.last()));
    }
    writeFile(out.filePath(QStringLiteral("icon/program.ico")), artwork::encodeIconFile(images));
}

void writeButtons(const QDir &out)
{
    for (const artwork::ButtonWord &button : artwork::buttonWords()) {
        for (artwork::ButtonTone tone : {artwork::ButtonTone::Normal, artwork::ButtonTone::Highlighted}) {
            const QString name = QStringLiteral("buttons/%1_%2.bmp")
                                     .arg(button.name, tone == artwork::ButtonTone::Normal
                                                           ? QStringLiteral("normal")
                                                           : QStringLiteral("highlighted"));
            writeFile(out.filePath(name), artwork::encodeBmp24(artwork::renderButton(button.word, tone)));
        }
    }
}

// Every face the pictures name must really be used: a silent fallback to
// another family would change the lettering without anyone noticing.
void requireFonts()
{
    for (const QString &family :
         {QStringLiteral("DejaVu Serif"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Serif")}) {
        const QFont font(family);
        if (QFontInfo(font).family() != family)
            throw std::runtime_error("font not installed: " + family.toStdString());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QDir out(args.size() > 1 ? args.at(1) : QStringLiteral(RJ_ARTWORK_DEFAULT_OUTPUT));

    try {
        requireFonts();
        writeIcon(out);
        writeButtons(out);
        writeJpeg(out.filePath(QStringLiteral("main_background.jpg")), artwork::renderMainBackground());
        writeJpeg(out.filePath(QStringLiteral("info_background.jpg")), artwork::renderInfoBackground());
        writeJpeg(out.filePath(QStringLiteral("picture_window.jpg")), artwork::renderPictureWindowPhoto());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rj_artwork_generator: %s\n", e.what());
        return 1;
    }
    return 0;
}
