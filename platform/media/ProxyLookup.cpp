#include "platform/media/ProxyLookup.h"

#include "platform/gstreamer/GstHandles.h"
#include "platform/media/EnvironmentProxy.h"

#include <gio/gio.h>

#include <QUrl>

#include <chrono>
#include <cstring>
#include <optional>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

// A route found this recently is not asked for again: the request sent as
// the program starts and the player's first attempt share one lookup, and so
// do the attempts of a burst of clicks.
constexpr std::chrono::seconds reusedFor{2};

Route routeFor(const std::string &url, GCancellable *cancellable)
{
    if (std::optional<std::string> proxy = environmentProxyFor(url))
        return {Route::Kind::Proxied, "the environment's " + *proxy};
    GError *rawError = nullptr;
    const gsthandles::StrvPtr proxies(
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), cancellable, &rawError));
    const gsthandles::ErrorPtr error(rawError);
    if (error)
        return {Route::Kind::Unknown, error->message};
    // A resolver that answers nothing at all leaves the connection direct, as
    // the HTTP source would.
    if (!proxies || !proxies.get()[0] || std::strcmp(proxies.get()[0], "direct://") == 0)
        return {Route::Kind::Direct, {}};
    const char *proxy = proxies.get()[0];
    // GNOME's resolver answers "use-proxy:" when the helper that runs a
    // configuration script is missing: a proxy is wanted, but not which.
    const QUrl address(QString::fromUtf8(proxy));
    if (!address.isValid() || address.host().isEmpty())
        return {Route::Kind::Unknown, std::string("the desktop's resolver answered \"") + proxy + "\""};
    return {Route::Kind::Proxied, proxy};
}

// Only ever read and written on the lookup thread.
struct Found
{
    std::string url;
    Clock::time_point at;
    Route route;
};
std::optional<Found> latest; // only the latest route is ever reused

Route reusedOrLookedUp(const std::string &url, GCancellable *cancellable)
{
    if (latest && latest->url == url && Clock::now() - latest->at < reusedFor)
        return latest->route;
    Route route = routeFor(url, cancellable);
    // A lookup cut short at exit is no answer to keep.
    if (!g_cancellable_is_cancelled(cancellable))
        latest = Found{url, Clock::now(), route};
    return route;
}

} // namespace

ProxyLookup::ProxyLookup(const std::string &url, std::function<void(Route)> done)
    : m_job([url, done = std::move(done)](GCancellable *cancellable) -> std::function<void()> {
          return [done, route = reusedOrLookedUp(url, cancellable)] { done(route); };
      })
{
}

void ProxyLookup::onLookupThread(const std::string &url, std::function<void(const Route &)> then)
{
    LookupJob::onLookupThread(
        [url, then = std::move(then)](GCancellable *cancellable) {
            Route route = reusedOrLookedUp(url, cancellable);
            if (!g_cancellable_is_cancelled(cancellable)) // the program is ending
                then(route);
        });
}

} // namespace media
