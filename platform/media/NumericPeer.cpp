/*
 * Turns a stream URL's host and port into a socket address without any name lookup; only a literal
 * IPv4 host gives a result.
 */
#include "platform/media/NumericPeer.h"

#include <QUrl>

#include <arpa/inet.h>

namespace media {

std::optional<sockaddr_in> numericPeerOf(const std::string &url)
{
    const QUrl address(QString::fromStdString(url));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    const int port = address.port(address.scheme() == QLatin1String("https") ? 443 : 80);
    peer.sin_port = htons(quint16(port));
    // inet_pton gives 1 only for a dotted IPv4 literal, so a host name or an IPv6 host returns
    // nothing.
    if (inet_pton(AF_INET, address.host().toLatin1().constData(), &peer.sin_addr) != 1)
        return std::nullopt;
    return peer;
}

} // namespace media
