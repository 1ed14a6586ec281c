#pragma once

#include "platform/gstreamer/GstHandles.h"

#include <functional>
#include <memory>

class QSocketNotifier;

namespace gstbase {

// Brings a pipeline's bus messages of the given types to the user-interface
// thread: a QSocketNotifier on the bus's poll descriptor, so it works with
// whatever event dispatcher Qt uses. Needs a QCoreApplication. Other messages
// are dropped as they are popped.
//
// The handler may destroy the watch (a failure ends the connection that
// owns it): reading stops at once, and the notifier is deleted once its
// signal has returned. Destruction flushes the bus, so nothing of this
// pipeline is delivered afterwards.
class BusWatch
{
public:
    using Handler = std::function<void(GstMessage *)>;

    BusWatch(GstElement *pipeline, GstMessageType types, Handler handler);
    ~BusWatch();
    BusWatch(const BusWatch &) = delete;
    BusWatch &operator=(const BusWatch &) = delete;

private:
    void read();

    gsthandles::BusPtr m_bus;
    GstMessageType m_types;
    Handler m_handler;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::shared_ptr<bool> m_alive;
    bool m_reading = false;
};

} // namespace gstbase
