#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace media {

// Looks up the addresses of a host name, which may take as long as the
// network's name servers do, so on a thread of its own. `done` is called on
// the user-interface thread while the lookup object exists, and never after,
// with the numeric addresses found (none when the name does not resolve),
// IPv6 ones without their zone.
class HostLookup
{
public:
    HostLookup(const std::string &host, std::function<void(std::vector<std::string> addresses)> done);
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

private:
    std::shared_ptr<bool> m_wanted;
};

} // namespace media
