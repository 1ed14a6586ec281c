#pragma once

#include <functional>
#include <memory>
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
// configuration script. Lookups run one at a time on a thread of their own,
// in the order asked; one for a URL whose route was found moments ago is
// answered from that. `done` is called on the user-interface thread while the
// lookup object exists, and never after; a lookup still waiting when the
// object goes is not made.
class ProxyLookup
{
public:
    ProxyLookup(const std::string &url, std::function<void(Route)> done);
    ~ProxyLookup();
    ProxyLookup(const ProxyLookup &) = delete;
    ProxyLookup &operator=(const ProxyLookup &) = delete;

    // The same lookup for code that runs before the toolkit: `then` runs on
    // the lookup thread once the route is known.
    static void onLookupThread(const std::string &url, std::function<void(const Route &)> then);

    struct Job;

private:
    std::shared_ptr<Job> m_job;
};

} // namespace media
