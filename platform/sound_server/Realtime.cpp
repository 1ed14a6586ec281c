#include "platform/sound_server/Realtime.h"

#include <gio/gio.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace soundserver {

namespace {

// Below the sound servers' own threads (PulseAudio 5, PipeWire 20 and
// more through RealtimeKit), so the player never holds up the server it
// feeds.
constexpr int wantedPriority = 4;

// A real-time thread that spins would freeze the desktop. RealtimeKit grants
// priority only to a process that bounds it; the kernel then stops a thread
// that runs 200 ms without sleeping, far beyond what feeding the server takes.
constexpr rlim_t cpuBoundUs = 200000;

bool boundRealTime()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= cpuBoundUs)
        return true;
    limit.rlim_cur = limit.rlim_max = cpuBoundUs;
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool raiseDirectly()
{
    sched_param param{};
    param.sched_priority = wantedPriority;
    return pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

// RealtimeKit's own interface (org.freedesktop.RealtimeKit1).
bool raiseThroughRealtimeKit()
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", "org.freedesktop.RealtimeKit1",
        "MakeThreadRealtime", g_variant_new("(tu)", guint64(syscall(SYS_gettid)), guint32(wantedPriority)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(bus);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

} // namespace

void raiseThisThread()
{
    if (!boundRealTime())
        return;
    if (!raiseDirectly())
        raiseThroughRealtimeKit();
}

} // namespace soundserver
