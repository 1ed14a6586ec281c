#include "platform/sound_server/ServerConnection.h"

#include <pulse/mainloop-api.h>
#include <pulse/proplist.h>

#include <string>
#include <utility>

namespace soundserver {

// No media role: WirePlumber keys a stream by its role before anything else,
// so a role would share remembered volume and mute with every other
// program's stream of that role (the desktop's "system sounds" level for an
// event). The application id comes next in its order, hence one per stream.
const StreamIdentity stationStream{"ba.radiojutrozor.RadioJutrozorPro"};
const StreamIdentity programSounds{"ba.radiojutrozor.RadioJutrozorPro.Jingle"};

void ServerConnection::describe(pa_proplist *properties, const StreamIdentity &identity)
{
    const std::string restoreId = std::string("sink-input-by-application-id:") + identity.applicationId;
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Radio Jutrozor");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, identity.applicationId);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "ba.radiojutrozor.RadioJutrozorPro");
    pa_proplist_sets(properties, "module-stream-restore.id", restoreId.c_str());
}

ServerConnection::ServerConnection(const StreamIdentity &identity, std::function<void(pa_context_state_t)> onState)
    : m_loop(pa_threaded_mainloop_new()), m_onState(std::move(onState))
{
    pa_proplist *properties = pa_proplist_new();
    describe(properties, identity);
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Radio Jutrozor", properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(
        m_context,
        [](pa_context *context, void *self) {
            // On the connection's thread.
            static_cast<ServerConnection *>(self)->m_onState(pa_context_get_state(context));
        },
        this);
    // Connecting on the connection's own thread, so that even a failure at
    // once (no server address at all) is heard there, like every other.
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(m_loop),
        [](pa_mainloop_api *, void *context) {
            // A desktop whose server is gone gets none started behind its back.
            pa_context_connect(static_cast<pa_context *>(context), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        },
        m_context);
    pa_threaded_mainloop_start(m_loop);
}

ServerConnection::~ServerConnection()
{
    {
        Lock lock(*this);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_context_unref(m_context);
    pa_threaded_mainloop_free(m_loop);
}

ServerConnection::Lock::Lock(const ServerConnection &connection)
{
    if (!pa_threaded_mainloop_in_thread(connection.m_loop)) {
        m_loop = connection.m_loop;
        pa_threaded_mainloop_lock(m_loop);
    }
}

ServerConnection::Lock::~Lock()
{
    if (m_loop)
        pa_threaded_mainloop_unlock(m_loop);
}

} // namespace soundserver
