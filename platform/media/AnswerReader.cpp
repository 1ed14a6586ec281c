/*
 * Drives one request over a non-blocking socket from the Qt event loop: the write notifier waits
 * for the connect to complete and sends what is unsent, then the read notifier gathers the
 * response head, leaving what follows it on the socket. Every path ends in finish(), which turns
 * both notifiers off and calls `done` once with an outcome, the parsed head when there is one, and
 * an errno.
 */
#include "platform/media/AnswerReader.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <sys/socket.h>
#include <utility>

namespace media {

namespace {

// A head longer than this is not a station's.
constexpr std::size_t maxHeadBytes = 16 * 1024;

AnswerReader::Outcome connectFailure(int error)
{
    // Only ECONNREFUSED counts as Refused; any other connect error, ETIMEDOUT for one, is
    // Unreachable.
    return error == ECONNREFUSED ? AnswerReader::Outcome::Refused : AnswerReader::Outcome::Unreachable;
}

} // namespace

AnswerReader::AnswerReader(SentRequest request, Done done)
    : m_request(std::move(request)), m_done(std::move(done)),
      m_writable(std::make_unique<QSocketNotifier>(m_request.socket.get(), QSocketNotifier::Write)),
      m_readable(std::make_unique<QSocketNotifier>(m_request.socket.get(), QSocketNotifier::Read))
{
    // Reading waits until the whole request has been sent.
    m_readable->setEnabled(false);
    QObject::connect(m_writable.get(), &QSocketNotifier::activated, m_writable.get(), [this] { write(); });
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, m_readable.get(), [this] { read(); });
    if (m_request.connectError != 0) {
        m_writable->setEnabled(false);
        const int error = m_request.connectError;
        // A connect that failed at once is still reported from the event loop, so `done` is never
        // called inside the constructor; with the notifier as context, the call is dropped if the
        // reader goes first.
        QTimer::singleShot(0, m_writable.get(), [this, error] { finish({connectFailure(error), std::nullopt, error}); });
    } else if (m_request.unsent.empty()) {
        m_writable->setEnabled(false);
        m_readable->setEnabled(true);
    }
}

AnswerReader::~AnswerReader() = default;

std::chrono::milliseconds AnswerReader::waited() const
{
    // Measured from when the request was sent, not from when this reader was made.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                 - m_request.sentAt);
}

// The socket is writable once the connection is made or has failed.
void AnswerReader::write()
{
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the result of the non-blocking connect; when it cannot be read, getsockopt's
    // own errno is taken as the failure.
    if (getsockopt(m_request.socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        finish({connectFailure(error), std::nullopt, error});
        return;
    }
    const ssize_t written = send(m_request.socket.get(), m_request.unsent.data(), m_request.unsent.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
    // A send that would block or was interrupted is tried again on the next writable signal;
    // MSG_NOSIGNAL turns a closed peer into an error here rather than a SIGPIPE.
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        finish({Outcome::Closed, std::nullopt, errno});
        return;
    }
    // A partial send keeps the rest: 300 bytes unsent with 200 written leaves 100 for the next
    // call.
    if (written > 0)
        m_request.unsent.erase(0, std::size_t(written));
    if (m_request.unsent.empty()) {
        m_writable->setEnabled(false);
        m_readable->setEnabled(true);
    }
}

void AnswerReader::read()
{
    // What has arrived is looked at first and taken only up to the end of
    // the head; bytes before the end are all head and are taken at once, so
    // the notifier never fires again for the same bytes.
    char buffer[4096];
    // Room shrinks as the head grows, so m_head never passes maxHeadBytes: with 15 KiB held, at
    // most 1 KiB is peeked.
    const std::size_t room = std::min(sizeof buffer, maxHeadBytes - m_head.size());
    const ssize_t peeked = recv(m_request.socket.get(), buffer, room, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // Zero bytes means the peer closed before the head ended.
    if (peeked <= 0) {
        finish({Outcome::Closed, std::nullopt, peeked < 0 ? errno : 0});
        return;
    }
    const std::size_t scanFrom = responseHeadScanned(m_head);
    const std::size_t before = m_head.size();
    m_head.append(buffer, std::size_t(peeked));
    const std::size_t end = responseHeadEnd(m_head, scanFrom);
    // With the end found, only the bytes up to it are taken: 100 held, 200 peeked and the end at
    // 180 takes 80, leaving the rest unread.
    const std::size_t take = end == std::string::npos ? std::size_t(peeked) : end - before;
    // Anything but exactly `take` bytes ends the read as Closed.
    if (recv(m_request.socket.get(), buffer, take, MSG_DONTWAIT) != ssize_t(take)) {
        finish({Outcome::Closed, std::nullopt, errno});
        return;
    }
    // Whatever follows, a first line that is no status line is no answer.
    if (const std::size_t firstLine = m_head.find('\n'); firstLine != std::string::npos && firstLine >= before
        && !parseResponseHead(std::string_view(m_head).substr(0, firstLine + 1))) {
        finish({Outcome::Malformed, std::nullopt, 0});
        return;
    }
    if (end == std::string::npos) {
        // No end yet: wait for more, unless the cap is reached.
        if (m_head.size() >= maxHeadBytes)
            finish({Outcome::Oversized, std::nullopt, 0});
        return;
    }
    // Peeked bytes past the end were appended but never taken from the socket; they are cut off
    // here.
    m_head.resize(end);
    std::optional<ResponseHead> head = parseResponseHead(m_head);
    finish({head ? Outcome::Head : Outcome::Malformed, std::move(head), 0});
}

void AnswerReader::finish(Result result)
{
    // Both notifiers go off first, and `done` is taken out so a second finish does nothing;
    // nothing of the reader is touched after `done` returns.
    m_writable->setEnabled(false);
    m_readable->setEnabled(false);
    if (Done done = std::exchange(m_done, nullptr))
        done(std::move(result));
}

} // namespace media
