#pragma once

#include "platform/runtime/Events.h"

#include <QTimer>
#include <QWidget>

namespace runtime {

// A timer control. It raises TimerEvent every `interval` milliseconds while it is
// enabled (its widget enabled state) and never while the interval is 0, unlike
// a bare QTimer, which would fire on every pass of the event loop. It has no
// visible area.
class Timer : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int interval READ interval WRITE setInterval)
public:
    explicit Timer(QWidget *parent = nullptr);

    int interval() const { return m_interval; }
    void setInterval(int milliseconds);

    Event TimerEvent;

protected:
    void changeEvent(QEvent *event) override;

private:
    void rearm();

    QTimer m_timer;
    int m_interval = 0;
};

} // namespace runtime
