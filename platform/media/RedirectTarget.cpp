/*
 * Sorts numeric IPv4 and IPv6 addresses into local ranges and uses that to decide whether a
 * redirect may be followed. localRangeOf parses the host and hands the host-order IPv4 value or
 * the IPv6 bytes to a per-family check. redirectBar checks the scheme and the host first, then
 * defers to mayConnectTo, which also judges addresses a name resolved to. A target is barred only
 * when it lies in a local range other than the station's own.
 */
#include "platform/media/RedirectTarget.h"

#include <QUrl>

#include <arpa/inet.h>

#include <cstdint>

namespace media {

namespace {

bool within(std::uint32_t address, std::uint32_t network, int bits)
{
    return (address >> (32 - bits)) == (network >> (32 - bits));
}

std::optional<LocalRange> rangeOfIpv4(std::uint32_t a)
{
    if (within(a, 0x00000000, 8))
        return LocalRange::ThisNetwork;
    if (within(a, 0x7F000000, 8))
        return LocalRange::Loopback;
    if (within(a, 0x0A000000, 8) || within(a, 0xAC100000, 12) || within(a, 0xC0A80000, 16))
        return LocalRange::Private;
    if (within(a, 0x64400000, 10))
        return LocalRange::Shared;
    if (within(a, 0xA9FE0000, 16))
        return LocalRange::LinkLocal;
    return std::nullopt;
}

std::optional<LocalRange> rangeOfIpv6(const in6_addr &address)
{
    const unsigned char *b = address.s6_addr;
    const auto zeros = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (b[i] != 0)
                return false;
        }
        return true;
    };
    if (zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF) // ::ffff:a.b.c.d
        return rangeOfIpv4(std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 | b[15]);
    // With the first fifteen bytes zero, only :: and ::1 are local, and any other such address
    // counts as public.
    if (zeros(0, 15))
        return b[15] == 1 ? std::optional(LocalRange::Loopback) : b[15] == 0 ? std::optional(LocalRange::ThisNetwork)
                                                                            : std::nullopt;
    if ((b[0] & 0xFE) == 0xFC)
        return LocalRange::Private;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
        return LocalRange::LinkLocal;
    return std::nullopt;
}

} // namespace

std::optional<LocalRange> localRangeOf(const std::string &host)
{
    // inet_aton, not inet_pton: it takes the old short forms too, and so
    // does the name lookup of whoever connects.
    in_addr v4{};
    if (!host.empty() && inet_aton(host.c_str(), &v4) != 0)
        return rangeOfIpv4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return rangeOfIpv6(v6);
    return std::nullopt;
}

bool isNumericAddress(const std::string &host)
{
    in_addr v4{};
    in6_addr v6{};
    return (!host.empty() && inet_aton(host.c_str(), &v4) != 0) || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::optional<RedirectBar> redirectBar(const std::string &target, std::optional<LocalRange> station)
{
    const QUrl address(QString::fromStdString(target), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("icy"))
        return RedirectBar::Scheme;
    if (address.host().isEmpty())
        return RedirectBar::NoHost;
    if (!mayConnectTo(address.host().toStdString(), station))
        return RedirectBar::LocalAddress;
    return std::nullopt;
}

bool mayConnectTo(const std::string &address, std::optional<LocalRange> station)
{
    const std::optional<LocalRange> range = localRangeOf(address);
    // A public address or a name may be reached, and a local one only if it lies in the station's
    // own range.
    return !range || range == station;
}

} // namespace media
