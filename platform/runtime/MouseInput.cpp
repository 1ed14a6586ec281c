#include "platform/runtime/MouseInput.h"

#include <QMouseEvent>
#include <QWidget>

namespace runtime {

namespace {

MouseArgs argsOf(const QMouseEvent *event)
{
    const auto buttons = event->buttons();
    int button = 0;
    if (buttons & Qt::LeftButton)
        button |= 1;
    if (buttons & Qt::RightButton)
        button |= 2;
    if (buttons & Qt::MiddleButton)
        button |= 4;
    const auto mods = event->modifiers();
    int shift = 0;
    if (mods & Qt::ShiftModifier)
        shift |= 1;
    if (mods & Qt::ControlModifier)
        shift |= 2;
    if (mods & Qt::AltModifier)
        shift |= 4;
    const QPointF p = event->position();
    return {button, shift, float(p.x()), float(p.y())};
}

} // namespace

void MouseInput::prepare(QWidget *receiver)
{
    // Moves without a pressed button must reach the control under the pointer.
    receiver->setMouseTracking(true);
}

void MouseInput::move(QMouseEvent *event)
{
    event->accept();
    raise(MouseMove, argsOf(event));
}

void MouseInput::press(QMouseEvent *event)
{
    event->accept();
    // Only the primary button clicks.
    m_pressedButton = event->button() == Qt::LeftButton ? int(event->button()) : 0;
}

void MouseInput::doubleClick(QMouseEvent *event)
{
    event->accept();
    // The release that follows belongs to the double-click, not to a click.
    m_pressedButton = 0;
}

void MouseInput::release(QWidget *receiver, QMouseEvent *event)
{
    event->accept();
    const bool sameButton = m_pressedButton != 0 && m_pressedButton == int(event->button());
    m_pressedButton = 0;
    if (sameButton && receiver->rect().contains(event->position().toPoint()))
        activate();
}

void MouseInput::activate()
{
    raise(Click);
}

} // namespace runtime
