#include "platform/sound_server/ServerCheck.h"

#include "platform/sound_server/ServerConnection.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <utility>

namespace soundserver {

class ServerCheck::Impl
{
public:
    std::function<void(bool)> done; // the checking thread only
    std::atomic<bool> answered{false};
    // Last: its thread reports into the members above until it is stopped.
    std::unique_ptr<ServerConnection> connection;
};

ServerCheck::ServerCheck(const StreamIdentity &identity, std::function<void(bool reached)> done)
    : d(std::make_shared<Impl>())
{
    d->done = std::move(done);
    Impl *impl = d.get();
    std::weak_ptr<Impl> weak = d;
    d->connection = std::make_unique<ServerConnection>(identity, [impl, weak](pa_context_state_t state) {
        // On the connection's thread, which the check outlives.
        if (state != PA_CONTEXT_READY && state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED)
            return;
        if (impl->answered.exchange(true))
            return;
        // The application object outlives every check, so the call is never
        // left pending on a destroyed receiver; the check itself may be gone
        // by the time it runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, reached = state == PA_CONTEXT_READY] {
                const std::shared_ptr<Impl> self = weak.lock();
                if (!self)
                    return;
                if (std::function<void(bool)> done = std::exchange(self->done, nullptr))
                    done(reached); // may destroy the check
            },
            Qt::QueuedConnection);
    });
}

ServerCheck::~ServerCheck() = default;

} // namespace soundserver
