// Where a station may send the player (fuzz/FuzzInputs.h has the input's
// layout). A redirect is the one way a station on the Internet can make the
// player connect to the listener's own machine or network, so whatever
// headStep lets through is checked again the way the engine goes on with
// it: the host as the engine reads it, and the socket address its own
// request connects to. Addresses are also written in every form a URL can
// carry them (short, decimal, hex, octal, IPv4-mapped), and each form must
// land in the range its address is in.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInputs.h"
#include "fuzz/LogCheck.h"
#include "platform/media/HeadStep.h"
#include "platform/media/NumericPeer.h"
#include "platform/media/RedirectTarget.h"
#include "platform/media/ResponseHead.h"

#include <QString>
#include <QUrl>

#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using media::LocalRange;

namespace {

// The ranges as RedirectTarget.h lists them, written out once more here
// from the address blocks, so that a slip in either shows.
std::optional<LocalRange> rangeOfIpv4(std::uint32_t a)
{
    const auto in = [&](std::uint32_t network, int bits) { return (a & ~(0xFFFFFFFFu >> bits)) == network; };
    if (in(0x00000000, 8))
        return LocalRange::ThisNetwork;
    if (in(0x7F000000, 8))
        return LocalRange::Loopback;
    if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16))
        return LocalRange::Private;
    if (in(0x64400000, 10))
        return LocalRange::Shared;
    if (in(0xA9FE0000, 16))
        return LocalRange::LinkLocal;
    return std::nullopt;
}

std::optional<LocalRange> rangeOfIpv6(const std::array<std::uint8_t, 16> &b)
{
    bool zeros10 = true, zeros15 = true;
    for (int i = 0; i < 15; ++i) {
        zeros15 = zeros15 && b[i] == 0;
        if (i < 10)
            zeros10 = zeros10 && b[i] == 0;
    }
    if (zeros10 && b[10] == 0xFF && b[11] == 0xFF)
        return rangeOfIpv4(std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 | b[15]);
    if (zeros15 && b[15] == 0)
        return LocalRange::ThisNetwork;
    if (zeros15 && b[15] == 1)
        return LocalRange::Loopback;
    if (b[0] >= 0xFC && b[0] <= 0xFD)
        return LocalRange::Private;
    if (b[0] == 0xFE && b[1] >= 0x80 && b[1] <= 0xBF)
        return LocalRange::LinkLocal;
    return std::nullopt;
}

// An address as the C library reads it (inet_aton for IPv4, as the
// engine's lookups do), classified above; nothing for anything else.
std::optional<std::optional<LocalRange>> rangeOfAddress(const std::string &host)
{
    in_addr v4{};
    if (!host.empty() && inet_aton(host.c_str(), &v4) != 0)
        return rangeOfIpv4(ntohl(v4.s_addr));
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, host.c_str(), v6.data()) == 1)
        return rangeOfIpv6(v6);
    return std::nullopt;
}

std::string hostOf(const std::string &url)
{
    return QUrl(QString::fromStdString(url)).host().toStdString();
}

// A target headStep sent the engine to, read as the engine reads it next.
void checkTarget(const std::string &target, std::optional<LocalRange> station)
{
    const QUrl url(QString::fromStdString(target));
    const QString scheme = url.scheme().toLower();
    FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("icy"));
    const std::string host = url.host().toStdString();
    FUZZ_CHECK(!host.empty());
    // Judged again, it is still let through.
    FUZZ_CHECK(!media::redirectBar(target, station));
    // A numeric host is not looked up again (StationAttempt::handOver):
    // it must be outside the local ranges, or in the station's own.
    if (media::isNumericAddress(host)) {
        FUZZ_CHECK(media::mayConnectTo(host, station));
        const auto range = rangeOfAddress(host);
        FUZZ_CHECK(range && (!*range || *range == station));
    }
    // The socket address the engine's own request connects to.
    if (const std::optional<sockaddr_in> peer = media::numericPeerOf(target)) {
        const std::optional<LocalRange> range = rangeOfIpv4(ntohl(peer->sin_addr.s_addr));
        FUZZ_CHECK(!range || range == station);
    }
}

void checkRedirect(const std::string &station, const std::string &location)
{
    const std::optional<LocalRange> range = media::localRangeOf(hostOf(station));
    media::ResponseHead head;
    head.status = 302;
    head.fields = {{"location", location}};
    const media::HeadStep step = media::headStep(head, station, 0, range);
    if (step.kind == media::HeadStep::Kind::Redirect)
        checkTarget(step.target, range);
    else
        FUZZ_CHECK(step.kind == media::HeadStep::Kind::Fail);
    fuzz::checkLoggable(step.error.logDetails);
}

constexpr std::array<const char *, 6> stations = {
    "http://203.0.113.5:8000/live", "http://127.0.0.1:8000/live", "http://192.168.1.10:8000/live",
    "http://10.0.0.1/",             "http://[::1]:8000/",         "http://radio.example/live",
};

std::string printed(const char *format, auto... values)
{
    char text[96];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// The forms of one IPv4 address that inet_aton reads as it.
std::vector<std::string> ipv4Forms(std::uint32_t a)
{
    const unsigned b0 = a >> 24, b1 = (a >> 16) & 0xFF, b2 = (a >> 8) & 0xFF, b3 = a & 0xFF;
    return {
        printed("%u.%u.%u.%u", b0, b1, b2, b3),
        printed("%u", a),
        printed("0x%x", a),
        printed("0%o", a),
        printed("%u.%u", b0, a & 0xFFFFFF),
        printed("%u.%u.%u", b0, b1, a & 0xFFFF),
        printed("0x%x.0x%X.0x%x.0x%x", b0, b1, b2, b3),
        printed("0%o.0%o.0%o.0%o", b0, b1, b2, b3),
    };
}

std::vector<std::string> ipv6Forms(const std::array<std::uint8_t, 16> &b)
{
    char compressed[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, b.data(), compressed, sizeof compressed);
    std::string full, upper;
    for (int i = 0; i < 16; i += 2) {
        full += printed(i ? ":%04x" : "%04x", unsigned(b[i]) << 8 | b[i + 1]);
        upper += printed(i ? ":%X" : "%X", unsigned(b[i]) << 8 | b[i + 1]);
    }
    std::string mixed;
    for (int i = 0; i < 12; i += 2)
        mixed += printed("%x:", unsigned(b[i]) << 8 | b[i + 1]);
    mixed += printed("%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return {compressed, full, upper, mixed};
}

void checkAddressForms(fuzz::Input &input)
{
    const std::string station = stations[input.byte() % stations.size()];
    const std::optional<LocalRange> range = media::localRangeOf(hostOf(station));
    std::uint32_t v4 = 0;
    for (int i = 0; i < 4; ++i)
        v4 = v4 << 8 | input.byte();
    std::array<std::uint8_t, 16> v6{};
    for (std::uint8_t &byte : v6)
        byte = input.byte();

    const auto check = [&](const std::string &host, const std::string &inUrl, std::optional<LocalRange> expected) {
        FUZZ_CHECK(media::localRangeOf(host) == expected);
        const std::string url = "http://" + inUrl + "/";
        // Where the URL's reading of the host is the address meant, a local
        // one the station is not in is refused.
        const bool local = expected && expected != range;
        if (local && rangeOfAddress(hostOf(url)) == std::optional(expected))
            FUZZ_CHECK(media::redirectBar(url, range).has_value());
        checkRedirect(station, url);
    };
    for (const std::string &form : ipv4Forms(v4))
        check(form, form, rangeOfIpv4(v4));
    const unsigned b0 = v4 >> 24, b1 = (v4 >> 16) & 0xFF, b2 = (v4 >> 8) & 0xFF, b3 = v4 & 0xFF;
    for (const std::string &mapped : {printed("::ffff:%u.%u.%u.%u", b0, b1, b2, b3),
                                      printed("::ffff:%x:%x", v4 >> 16, v4 & 0xFFFF),
                                      printed("0:0:0:0:0:FFFF:%u.%u.%u.%u", b0, b1, b2, b3)})
        check(mapped, "[" + mapped + "]", rangeOfIpv4(v4));
    for (const std::string &form : ipv6Forms(v6))
        check(form, "[" + form + "]", rangeOfIpv6(v6));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    if (size > 0 && data[0] == 0) {
        input.byte();
        checkAddressForms(input);
        return 0;
    }
    const std::string_view text = input.rest();
    const std::size_t newline = text.find('\n');
    const std::string station = newline == std::string_view::npos ? stations[0] : std::string(text.substr(0, newline));
    const std::string location(newline == std::string_view::npos ? text : text.substr(newline + 1));

    // Whatever the Location says, the engine goes on only where it may.
    checkRedirect(station, location);
    // The ranges of whatever address the bytes spell, as the C library reads it.
    if (const auto range = rangeOfAddress(location))
        FUZZ_CHECK(media::localRangeOf(location) == *range);
    return 0;
}
