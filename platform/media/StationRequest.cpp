#include "platform/media/StationRequest.h"

#include "platform/media/NumericPeer.h"
#include "platform/media/ProxyLookup.h"

#include <QUrl>

#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <utility>

namespace media {

using Clock = std::chrono::steady_clock;

namespace {

// A request not taken within this is dropped: its answer has been piling up
// in the socket, and a server drops a listener that falls that far behind.
constexpr std::chrono::seconds freshFor{2};

// Written on the proxy lookup's thread, taken on the user-interface thread.
struct Pending
{
    std::mutex mutex;
    std::optional<SentRequest> request;
};

Pending &pending()
{
    static Pending instance;
    return instance;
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

} // namespace

const char *streamUserAgent()
{
    return "RadioJutrozorPro";
}

bool canRequest(const std::string &url)
{
    return QUrl(QString::fromStdString(url), QUrl::StrictMode).scheme() == QLatin1String("http")
           && numericPeerOf(url).has_value();
}

std::optional<SentRequest> openRequest(const std::string &url)
{
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    const std::optional<sockaddr_in> peer = numericPeerOf(url);
    if (address.scheme() != QLatin1String("http") || !peer)
        return std::nullopt;
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket)
        return std::nullopt;
    SentRequest request{url, std::move(socket), requestFor(address), 0, Clock::now()};
    if (connect(request.socket.get(), reinterpret_cast<const sockaddr *>(&*peer), sizeof *peer) != 0
        && errno != EINPROGRESS)
        request.connectError = errno; // loopback refuses at once
    return request;
}

void sendFirstRequest(const std::string &url)
{
    {
        std::lock_guard lock(pending().mutex);
        pending().request.reset();
    }
    if (!canRequest(url))
        return;
    // Nothing goes to the station before the route is known: a proxy named
    // by the desktop would otherwise see the listener connect directly first.
    ProxyLookup::onLookupThread(url, [url](const Route &route) {
        if (route.kind != Route::Kind::Direct)
            return;
        std::optional<SentRequest> request = openRequest(url);
        if (!request || request->connectError != 0)
            return; // the player's own attempt says why
        // A loopback connection is made by now: the request goes out at once.
        // Over a network it is written when the player takes it up.
        const ssize_t written = send(request->socket.get(), request->unsent.data(), request->unsent.size(),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0)
            request->unsent.erase(0, std::size_t(written));
        std::lock_guard lock(pending().mutex);
        pending().request = std::move(request);
    });
}

std::optional<SentRequest> takeFirstRequest(const std::string &url)
{
    std::optional<SentRequest> request;
    {
        std::lock_guard lock(pending().mutex);
        request = std::exchange(pending().request, std::nullopt);
    }
    if (!request || request->url != url || Clock::now() - request->sentAt > freshFor)
        return std::nullopt;
    return request;
}

} // namespace media
