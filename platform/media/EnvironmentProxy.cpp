/*
 * Picks the proxy for a URL from the environment the way the header describes. The scheme chooses
 * which variables are tried, with `all_proxy` as the fallback. Each `no_proxy` entry is then
 * checked against the URL's host, and any match means no proxy. All variables are read through the
 * `EnvironmentReader`, so tests can pass their own environment instead of the process's.
 */
#include "platform/media/EnvironmentProxy.h"

#include <QUrl>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>

namespace media {

namespace {

// Returns the first of `names` whose value is set and not empty, so the lowercase name wins when
// both spellings are set.
const char *firstSet(const EnvironmentReader &read, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const char *value = read(name);
        if (value && *value)
            return value;
    }
    return nullptr;
}

// Only dotted IPv4 text parses; host names and IPv6 give nothing. The result is in host byte
// order, so masks line up with bit positions.
std::optional<std::uint32_t> ipv4(const QString &text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

// `host` lies in the IPv4 range `network`/`bits`.
bool inRange(const QString &host, const QString &network, const QString &bits)
{
    const std::optional<std::uint32_t> address = ipv4(host);
    const std::optional<std::uint32_t> base = ipv4(network);
    bool isNumber = false;
    const int length = bits.toInt(&isNumber);
    if (!address || !base || !isNumber || length < 0 || length > 32)
        return false;
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. For example,
    // /8 gives the mask 0xFF000000.
    const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t(0) << (32 - length);
    return (*address & mask) == (*base & mask);
}

bool exempts(QString entry, const QString &host)
{
    entry = entry.trimmed().toLower();
    if (entry.isEmpty())
        return false;
    if (entry == QLatin1String("*"))
        return true;
    // A port in the entry narrows it to that port elsewhere; here it only
    // makes the host harder to find, so it is left out.
    if (const qsizetype colon = entry.lastIndexOf(':'); colon > 0 && !entry.contains(']')
        && entry.indexOf(':') == colon)
        entry.truncate(colon);
    if (const qsizetype slash = entry.indexOf('/'); slash >= 0)
        return inRange(host, entry.left(slash), entry.mid(slash + 1));
    // With the dot removed, ".example.org" and "example.org" both cover the domain and its
    // subdomains. The '.' added in endsWith keeps "badexample.org" from matching.
    if (entry.startsWith('.'))
        entry.remove(0, 1);
    return host == entry || host.endsWith('.' + entry);
}

} // namespace

std::optional<std::string> environmentProxyFor(const std::string &url, const EnvironmentReader &read)
{
    const QUrl address(QString::fromStdString(url));
    const QString scheme = address.scheme().toLower();
    const char *proxy = nullptr;
    if (scheme == QLatin1String("http"))
        proxy = firstSet(read, {"http_proxy", "HTTP_PROXY"});
    else if (scheme == QLatin1String("https"))
        proxy = firstSet(read, {"https_proxy", "HTTPS_PROXY"});
    // Schemes other than http and https reach only this fallback.
    if (!proxy)
        proxy = firstSet(read, {"all_proxy", "ALL_PROXY"});
    if (!proxy)
        return std::nullopt;

    // Lowercased to compare with entries, which exempts lowercases too.
    const QString host = address.host().toLower();
    if (const char *noProxy = firstSet(read, {"no_proxy", "NO_PROXY"})) {
        for (const QString &entry : QString::fromLocal8Bit(noProxy).split(',')) {
            if (exempts(entry, host))
                return std::nullopt;
        }
    }
    std::string named = proxy;
    if (named.find("://") == std::string::npos)
        named = "http://" + named;
    return named;
}

std::optional<std::string> environmentProxyFor(const std::string &url)
{
    return environmentProxyFor(url, [](const char *name) { return std::getenv(name); });
}

} // namespace media
