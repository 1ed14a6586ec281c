#include "platform/runtime/Timer.h"

#include "platform/Error.h"

#include <QEvent>

namespace runtime {

Timer::Timer(QWidget *parent) : QWidget(parent)
{
    hide();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Coarse, QTimer's own default: a tick may come up to 5% of the interval
    // early or late while it settles on round fractions of a second (tenths
    // for 100 ms), then keeps its period there. The thread's other coarse
    // timers (the desktop media controls' readings) settle on the same
    // instants and share those wake-ups instead of waking the program in
    // between.
    m_timer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { runtime::raise(TimerEvent); });
}

void Timer::setInterval(int milliseconds)
{
    if (milliseconds < 0 || milliseconds > 65535)
        throw platform::Error("Invalid property value");
    m_interval = milliseconds;
    rearm();
}

void Timer::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        rearm();
    QWidget::changeEvent(event);
}

void Timer::rearm()
{
    // Setting the interval or enabling starts a fresh period.
    m_timer.stop();
    if (isEnabled() && m_interval > 0)
        m_timer.start(m_interval);
}

} // namespace runtime
