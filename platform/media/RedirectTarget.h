#pragma once

#include <optional>
#include <string>

namespace media {

// The kinds of address a station on the Internet has no business sending
// the player to: the listener's own machine, the networks around it, and
// addresses that stand for no host at all.
enum class LocalRange {
    ThisNetwork, // 0.0.0.0/8, ::
    Loopback,    // 127.0.0.0/8, ::1
    Private,     // 10/8, 172.16/12, 192.168/16, fc00::/7
    Shared,      // 100.64.0.0/10, a carrier's NAT
    LinkLocal,   // 169.254.0.0/16, fe80::/10
};

// The range of a numeric address (IPv4 in any form the C library's address
// parsing takes, such as 127.1 or 2130706433; IPv6, IPv4-mapped ones read as
// their IPv4 address); nothing for a public address or a host name.
std::optional<LocalRange> localRangeOf(const std::string &host);

// Whether `host` is an address rather than a name, in any form localRangeOf takes.
bool isNumericAddress(const std::string &host);

// Why a redirect is not followed.
enum class RedirectBar {
    Scheme,       // not http, https or icy: file:, data: and the like
    NoHost,       // an address with no host in it
    LocalAddress, // to a local range that the station itself is not in
};

// Whether a redirect to `target` (absolute) may be followed, for a station
// (the address the listener chose) in the local range `station`, or in none:
// nothing when it may, why not otherwise. Decides on the address as written;
// a host name is judged by what it resolves to (see StationAttempt). A
// station in a local range may send the player elsewhere in the same range:
// a station on the listener's own network is one the listener knows.
std::optional<RedirectBar> redirectBar(const std::string &target, std::optional<LocalRange> station);

// Whether a numeric address (one a host name resolved to) may be connected
// to, for a redirect from a station in the local range `station`, or in none.
bool mayConnectTo(const std::string &address, std::optional<LocalRange> station);

} // namespace media
