#pragma once

#include "platform/sound_server/ServerStream.h"

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <functional>

namespace soundserver {

// A connection to the sound server with a thread of its own, which runs
// every libpulse callback; made under the program's name and `identity`.
// Connecting starts at once and never waits: `onState` hears how it goes,
// on that thread.
class ServerConnection
{
public:
    ServerConnection(const StreamIdentity &identity, std::function<void(pa_context_state_t)> onState);
    // Disconnects and stops the thread; anything made on the connection
    // must be gone first.
    ~ServerConnection();

    ServerConnection(const ServerConnection &) = delete;
    ServerConnection &operator=(const ServerConnection &) = delete;

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }

    // Holds off the connection's thread, as every use from another thread
    // must; taken again on that thread it is a no-op.
    class Lock
    {
    public:
        explicit Lock(const ServerConnection &connection);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop = nullptr;
    };

    // Sets the properties that tell the server who plays.
    static void describe(pa_proplist *properties, const StreamIdentity &identity);

private:
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    std::function<void(pa_context_state_t)> m_onState;
};

} // namespace soundserver
