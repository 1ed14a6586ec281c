#pragma once

// Pointer input as a window system delivers it, for widget tests.

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

namespace testing_mouse {

// The widget that receives pointer input at a window point: the child under
// it (controls that take no mouse input are passed over), else the window.
inline QWidget *receiverAt(QWidget *window, QPoint at)
{
    QWidget *target = window->childAt(at);
    return target ? target : window;
}

// A move with no button pressed, to whatever receives it at that point.
inline void moveTo(QWidget *window, QPoint at)
{
    QWidget *target = receiverAt(window, at);
    const QPoint local = target->mapFrom(window, at);
    QMouseEvent move(QEvent::MouseMove, local, target->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

inline void clickAt(QWidget *window, QPoint at)
{
    QWidget *target = receiverAt(window, at);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, at));
}

// What a real double-click delivers: press, release, double-click, release.
inline void doubleClick(QWidget *widget, QPoint at)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

} // namespace testing_mouse
