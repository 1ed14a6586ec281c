#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;

namespace media {

// Tells "connection refused" from "no answer" for a server the HTTP source
// could not reach: with libsoup 3 the source reports both only as a data flow
// error, and a listener can act on the difference (a server that refuses is
// up but not serving; one that does not answer is down or unreachable).
// One non-blocking TCP connect, answered through the event loop.
class TcpProbe
{
public:
    enum class Result { Refused, NoAnswer, Accepted };
    using Done = std::function<void(Result)>;

    // Starts probing the host and port of `url`; nothing (and `done` is never
    // called) when the host is not a numeric IPv4 address, since a name
    // lookup would block.
    static std::unique_ptr<TcpProbe> start(const std::string &url, Done done);
    ~TcpProbe();

    TcpProbe(const TcpProbe &) = delete;
    TcpProbe &operator=(const TcpProbe &) = delete;

private:
    TcpProbe(int fd, Done done);
    void finish(Result result);

    int m_fd;
    Done m_done;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_timeout;
};

} // namespace media
