#pragma once

#include "platform/media/LookupThread.h"

#include <functional>
#include <string>

namespace media {

// How a URL is to be reached, as the environment and the desktop's proxy
// settings say.
struct Route
{
    enum class Kind {
        Direct,
        Proxied, // through a proxy; the HTTP source finds the same one
        Unknown, // a proxy is configured but could not be worked out
    };
    Kind kind = Kind::Direct;
    std::string details; // for the log: which proxy, or why it is unknown
};

// Asks whether `url` is to be fetched through a proxy: the environment's
// variables first (on every desktop; GIO's GNOME resolver ignores them),
// then GIO's resolver, which follows the desktop's settings and may fetch a
// configuration script. It runs on the engine's lookup thread (LookupJob); one
// for a URL whose route was found moments ago is answered from that. `done`
// is called on the user-interface thread while the lookup object exists, and
// never after.
class ProxyLookup
{
public:
    ProxyLookup(const std::string &url, std::function<void(Route)> done);

    // The same lookup for code that runs before the toolkit: `then` runs on
    // the lookup thread once the route is known.
    static void onLookupThread(const std::string &url, std::function<void(const Route &)> then);

private:
    LookupJob m_job;
};

} // namespace media
