#include "platform/media/ProxyLookup.h"

#include <gio/gio.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace media {

struct ProxyLookup::Request
{
    std::string url;
    std::function<void(bool proxied)> done;
};

namespace {

bool throughProxy(const std::string &url)
{
    GError *error = nullptr;
    gchar **proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error);
    // A resolver that cannot tell leaves the connection direct, as the HTTP
    // source would.
    const bool proxied = proxies && proxies[0] && std::strcmp(proxies[0], "direct://") != 0;
    g_strfreev(proxies);
    if (error)
        g_error_free(error);
    return proxied;
}

// One lookup runs at a time: a burst of reconnects would otherwise start a
// thread each, all waiting on the same resolver (a proxy script fetched over
// the network can take seconds). Those asked for meanwhile wait for it, and
// those for the same address take its answer. Only touched on the
// user-interface thread.
struct Lookups
{
    bool running = false;
    std::vector<std::weak_ptr<ProxyLookup::Request>> waiting;
};
Lookups lookups;

void finished(const std::string &url, bool proxied);

void run(const std::string &url)
{
    lookups.running = true;
    std::thread([url] {
        const bool proxied = throughProxy(url);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [url, proxied] { finished(url, proxied); }, Qt::QueuedConnection);
    }).detach();
}

void finished(const std::string &url, bool proxied)
{
    lookups.running = false;
    std::vector<std::shared_ptr<ProxyLookup::Request>> answered, still;
    for (const std::weak_ptr<ProxyLookup::Request> &waiting : std::exchange(lookups.waiting, {})) {
        if (std::shared_ptr<ProxyLookup::Request> request = waiting.lock())
            (request->url == url ? answered : still).push_back(std::move(request));
    }
    for (const std::shared_ptr<ProxyLookup::Request> &request : still)
        lookups.waiting.push_back(request);
    if (!still.empty())
        run(still.front()->url);
    // A callback may end its own lookup or start another: the requests are
    // held here until every one has been told.
    for (const std::shared_ptr<ProxyLookup::Request> &request : answered) {
        if (request->done)
            std::exchange(request->done, nullptr)(proxied);
    }
}

} // namespace

ProxyLookup::ProxyLookup(const std::string &url, std::function<void(bool proxied)> done)
    : m_request(std::make_shared<Request>(Request{url, std::move(done)}))
{
    lookups.waiting.push_back(m_request);
    if (!lookups.running)
        run(url);
}

ProxyLookup::~ProxyLookup()
{
    // Told nothing from now on, even if its answer is on its way.
    m_request->done = nullptr;
}

} // namespace media
