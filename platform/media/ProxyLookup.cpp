#include "platform/media/ProxyLookup.h"

#include <gio/gio.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <cstring>
#include <thread>

namespace media {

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

} // namespace

ProxyLookup::ProxyLookup(const std::string &url, std::function<void(bool proxied)> done)
    : m_wanted(std::make_shared<bool>(true))
{
    // The flag is only read and written on the user-interface thread; the
    // lookup thread only carries it back there.
    std::thread([url, wanted = m_wanted, done = std::move(done)] {
        const bool proxied = throughProxy(url);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [wanted, done, proxied] {
                if (*wanted)
                    done(proxied);
            },
            Qt::QueuedConnection);
    }).detach();
}

ProxyLookup::~ProxyLookup()
{
    *m_wanted = false;
}

} // namespace media
