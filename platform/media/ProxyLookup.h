#pragma once

#include <functional>
#include <memory>
#include <string>

namespace media {

// Asks GIO's proxy resolver, which follows the desktop's proxy settings and
// the environment, whether `url` is to be fetched through a proxy. A
// resolver may read settings or fetch a configuration script, so the lookup
// runs on a thread of its own, one at a time; `done` is called on the
// user-interface thread while the lookup object exists, and never after.
class ProxyLookup
{
public:
    ProxyLookup(const std::string &url, std::function<void(bool proxied)> done);
    ~ProxyLookup();
    ProxyLookup(const ProxyLookup &) = delete;
    ProxyLookup &operator=(const ProxyLookup &) = delete;

    struct Request;

private:
    std::shared_ptr<Request> m_request;
};

} // namespace media
