#include "platform/gstreamer/BusWatch.h"

#include <QSocketNotifier>

namespace gstbase {

BusWatch::BusWatch(GstElement *pipeline, GstMessageType types, Handler handler)
    : m_bus(gst_element_get_bus(pipeline)), m_types(types), m_handler(std::move(handler)),
      m_alive(std::make_shared<bool>(true))
{
    GPollFD pollFd{};
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    m_notifier = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { read(); });
}

BusWatch::~BusWatch()
{
    *m_alive = false;
    m_notifier->setEnabled(false);
    // Deleting a notifier from inside its own signal is not safe; the event
    // loop deletes it once the signal has returned.
    if (m_reading)
        m_notifier.release()->deleteLater();
    else
        m_notifier.reset();
    gst_bus_set_flushing(m_bus.get(), TRUE);
}

void BusWatch::read()
{
    const std::shared_ptr<bool> alive = m_alive;
    m_reading = true;
    while (*alive) {
        gsthandles::MessagePtr message(gst_bus_timed_pop_filtered(m_bus.get(), 0, m_types));
        if (!message)
            break;
        m_handler(message.get());
    }
    if (*alive)
        m_reading = false;
}

} // namespace gstbase
