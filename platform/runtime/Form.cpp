#include "platform/runtime/Form.h"

#include "platform/runtime/Application.h"
#include "platform/runtime/FormSlot.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace runtime {

namespace {

// Windows were designed on a 96 dpi screen; their fonts keep that pixel size
// so every caption fits its fixed-size control whatever DPI the screen reports.
constexpr double kDesignDpi = 96.0;

void useDesignPixelSize(QWidget *widget)
{
    if (!widget->testAttribute(Qt::WA_SetFont))
        return;
    QFont font = widget->font();
    if (font.pointSizeF() <= 0)
        return;
    font.setPixelSize(qRound(font.pointSizeF() * kDesignDpi / 72.0));
    widget->setFont(font);
}

} // namespace

Form::Form(QWidget *parent) : QWidget(parent, Qt::Window)
{
    MouseInput::prepare(this);
    Application::formCreated(this);
}

Form::~Form()
{
    Application::formDestroyed(this);
    if (m_slot)
        m_slot->forget(this);
}

void Form::setPicture(const Picture &picture)
{
    m_picture = picture;
    update();
}

void Form::setBorderStyle(int style) { m_borderStyle = style; }
void Form::setStartUpPosition(int position) { m_startUpPosition = position; }

void Form::finishBuilding()
{
    Qt::WindowFlags flags = Qt::Window;
    if (m_borderStyle == NoBorder) {
        flags |= Qt::FramelessWindowHint;
    } else {
        // A fixed frame: title bar, system menu, minimise and close, no
        // maximise; the size cannot be dragged.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                 | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    }
    setWindowFlags(flags);
    setFixedSize(size());

    useDesignPixelSize(this);
    const auto descendants = findChildren<QWidget *>();
    for (QWidget *child : descendants)
        useDesignPixelSize(child);

    // The description lists controls front to back; Qt stacks later siblings
    // on top, so lower each in description order.
    for (QObject *object : children()) {
        if (auto *child = qobject_cast<QWidget *>(object))
            child->lower();
    }
}

void Form::placeForFirstShow()
{
    if (m_placed)
        return;
    m_placed = true;
    // Any other position is the window manager's to choose: the window is
    // never moved, so no position is asked of it.
    if (m_startUpPosition != CenterScreen && m_startUpPosition != CenterOwner)
        return;
    centreOnScreen();
    m_centredWithoutFrame = frameGeometry().size() == size();
}

void Form::centreOnScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // A user sees the window with its frame, so the frame is what is centred.
    // move() places the frame's corner; before the window manager has framed
    // the window (and always without one) the frame is the client area.
    const QRect area = screen->availableGeometry();
    const QSize outer = frameGeometry().size();
    move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

void Form::moveEvent(QMoveEvent *event)
{
    // The window manager reports the frame only once it has put the window
    // in one, just after it appears; the window moves by the frame's
    // uneven margins (a title bar on top) once, then is the user's to move.
    if (m_centredWithoutFrame && frameGeometry().size() != size()) {
        m_centredWithoutFrame = false;
        centreOnScreen();
    }
    QWidget::moveEvent(event);
}

void Form::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

void Form::closeEvent(QCloseEvent *event)
{
    if (Application::ended()) {
        event->accept();
        return;
    }
    int cancel = 0;
    runtime::raise(Unload, cancel);
    if (cancel != 0 && !Application::ended()) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_slot)
        m_slot->forget(this);
    deleteLater();
}

void Form::mouseMoveEvent(QMouseEvent *event) { mouse.move(event); }
void Form::mousePressEvent(QMouseEvent *event) { mouse.press(event); }
void Form::mouseDoubleClickEvent(QMouseEvent *event) { mouse.doubleClick(event); }
void Form::mouseReleaseEvent(QMouseEvent *event) { mouse.release(this, event); }

} // namespace runtime
