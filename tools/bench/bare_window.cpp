// A bare Qt window of the player window's client size that paints one solid
// colour and nothing else: the yardstick against which the benchmark weighs
// how long the player takes to put its skinned window on screen.
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace {

class BareWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The skin's margin colour, so one pixel test serves both windows.
        QPainter(this).fillRect(event->rect(), QColor(225, 211, 202));
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    BareWindow window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.setFixedSize(800, 582);
    window.show();
    return app.exec();
}
