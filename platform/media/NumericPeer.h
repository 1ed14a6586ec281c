#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

namespace media {

// The address and port of a stream URL whose host is a numeric IPv4 address:
// something a socket can connect to without a name lookup, which would block.
// Nothing for any other host.
std::optional<sockaddr_in> numericPeerOf(const std::string &url);

} // namespace media
