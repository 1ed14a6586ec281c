#pragma once

#include "platform/media/LookupThread.h"

#include <functional>
#include <string>
#include <vector>

namespace media {

// Looks up the addresses of a host name, which may take as long as the
// network's name servers do, so on the engine's lookup thread (LookupJob).
// `done` is called on the user-interface thread while the lookup object
// exists, and never after, with the numeric addresses found (none when the
// name does not resolve), IPv6 ones without their zone.
class HostLookup
{
public:
    HostLookup(const std::string &host, std::function<void(std::vector<std::string> addresses)> done);

private:
    LookupJob m_job;
};

} // namespace media
