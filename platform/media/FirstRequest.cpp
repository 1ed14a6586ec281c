#include "platform/media/FirstRequest.h"

#include "platform/media/NumericPeer.h"

#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace media {

using Clock = std::chrono::steady_clock;

namespace {

// A request not taken within this is dropped: its answer has been piling up
// in the socket, and a server drops a listener that falls that far behind.
constexpr std::chrono::seconds freshFor{2};

struct Pending
{
    std::string url;
    std::string request; // still to be written while `sent` is false
    UniqueFd socket;
    Clock::time_point sentAt;
    bool sent = false;
};

std::optional<Pending> &pending()
{
    static std::optional<Pending> request;
    return request;
}

bool proxyConfigured()
{
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

std::string requestFor(const QUrl &address)
{
    QByteArray target = address.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (address.hasQuery())
        target += "?" + address.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = address.host(QUrl::FullyEncoded).toLatin1();
    if (address.port() != -1)
        host += ":" + QByteArray::number(address.port());
    // HTTP/1.0: the body comes as it is, never chunked.
    return ("GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: " + streamUserAgent()
            + "\r\nAccept: */*\r\nIcy-MetaData: 1\r\n\r\n")
        .toStdString();
}

bool connected(int fd)
{
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT))
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Writes the request once the connection is made; false when it cannot be.
bool trySend(Pending &request)
{
    if (request.sent)
        return true;
    if (!connected(request.socket.get()))
        return false;
    const ssize_t written = send(request.socket.get(), request.request.data(), request.request.size(), MSG_NOSIGNAL);
    if (written != ssize_t(request.request.size()))
        return false;
    request.sent = true;
    request.sentAt = Clock::now();
    return true;
}

} // namespace

const char *streamUserAgent()
{
    return "RadioJutrozorPro";
}

void sendFirstRequest(const std::string &url)
{
    pending().reset();
    const QUrl address(QString::fromStdString(url));
    const std::optional<sockaddr_in> peer = numericPeerOf(url);
    if (address.scheme() != QLatin1String("http") || !peer || proxyConfigured())
        return;
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket)
        return;
    if (connect(socket.get(), reinterpret_cast<const sockaddr *>(&*peer), sizeof *peer) != 0 && errno != EINPROGRESS)
        return; // refused at once: the player's own connection says so
    Pending request{url, requestFor(address), std::move(socket), Clock::now()};
    // A loopback connection is made by now; over a network the request is
    // written when the player takes it, if the connection is made by then.
    trySend(request);
    pending() = std::move(request);
}

std::optional<SentRequest> takeFirstRequest(const std::string &url)
{
    std::optional<Pending> request = std::exchange(pending(), std::nullopt);
    if (!request || request->url != url || Clock::now() - request->sentAt > freshFor || !trySend(*request))
        return std::nullopt;
    return SentRequest{std::move(request->socket), request->sentAt};
}

} // namespace media
