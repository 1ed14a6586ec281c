/*
 * Probes a numeric IPv4 peer with one non-blocking connect and reports Accepted, Refused or
 * NoAnswer through `done`. start() creates the socket and either queues a result at once or waits
 * on a QSocketNotifier for writability, with a 3000 ms single-shot timer as the NoAnswer fallback.
 * Whichever comes first calls finish(), which disarms both.
 */
#include "platform/media/TcpProbe.h"

#include "platform/media/NumericPeer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace media {

namespace {

// Only ECONNREFUSED counts as Refused; any other error, such as an unreachable network, is
// NoAnswer.
TcpProbe::Result resultOf(int error)
{
    if (error == 0)
        return TcpProbe::Result::Accepted;
    return error == ECONNREFUSED ? TcpProbe::Result::Refused : TcpProbe::Result::NoAnswer;
}

} // namespace

std::unique_ptr<TcpProbe> TcpProbe::start(const std::string &url, Done done)
{
    const std::optional<sockaddr_in> peer = numericPeerOf(url);
    if (!peer)
        return nullptr;

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<TcpProbe> probe(new TcpProbe(fd, std::move(done)));
    // A connect settled inside the call takes this branch; only EINPROGRESS waits for the socket.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&*peer), sizeof *peer) == 0 || errno != EINPROGRESS) {
        // Loopback connects are settled inside the call; report through the
        // event loop all the same, so the caller never sees `done` re-entered.
        const Result result = resultOf(errno == EINPROGRESS ? 0 : errno);
        // The timer is the context object, so Qt drops this queued call if the probe is destroyed
        // first.
        QTimer::singleShot(0, probe->m_timeout.get(), [p = probe.get(), result] { p->finish(result); });
        return probe;
    }
    // A connecting socket turns writable once the connect is settled; SO_ERROR then tells success
    // from failure.
    probe->m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(probe->m_notifier.get(), &QSocketNotifier::activated, probe->m_notifier.get(),
                     [p = probe.get()] {
                         int error = 0;
                         socklen_t size = sizeof error;
                         getsockopt(p->m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
                         p->finish(resultOf(error));
                     });
    probe->m_timeout->start(3000);
    return probe;
}

TcpProbe::TcpProbe(int fd, Done done) : m_fd(fd), m_done(std::move(done)), m_timeout(std::make_unique<QTimer>())
{
    m_timeout->setSingleShot(true);
    QObject::connect(m_timeout.get(), &QTimer::timeout, m_timeout.get(), [this] { finish(Result::NoAnswer); });
}

TcpProbe::~TcpProbe()
{
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    ::close(m_fd);
}

// Emptying m_done makes a second call, such as the timer after the notifier, report nothing.
void TcpProbe::finish(Result result)
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    m_timeout->stop();
    if (Done done = std::exchange(m_done, nullptr))
        done(result); // may destroy this probe: nothing after this line
}

} // namespace media
