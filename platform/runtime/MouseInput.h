#pragma once

#include "platform/runtime/Events.h"

class QMouseEvent;
class QWidget;

namespace runtime {

// Mouse routing shared by the controls that receive their own mouse input
// (labels, picture controls, windows): a move goes to the receiver's
// MouseMove event and is never passed on; a click is a press and a release of
// the same button over the receiver; the second press of a double-click is a
// double-click, which raises nothing.
class MouseInput
{
public:
    Event Click;
    MouseEvent MouseMove;

    static void prepare(QWidget *receiver);

    void move(QMouseEvent *event);
    void press(QMouseEvent *event);
    void doubleClick(QMouseEvent *event);
    void release(QWidget *receiver, QMouseEvent *event);
    // A click that comes from elsewhere than the mouse (an assistive
    // technology's press action): it raises Click exactly as a mouse click
    // does.
    void activate();

private:
    int m_pressedButton = 0;
};

} // namespace runtime
