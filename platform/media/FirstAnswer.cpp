/*
 * Waits on the socket of a request that was already sent, through a read notifier. Each wakeup
 * drains the bytes that are ready until the socket would block, the head ends, the peer closes or
 * the size cap is hit. finish then stops the notifier and hands the parsed head, or nothing, to
 * `done` once.
 */
#include "platform/media/FirstAnswer.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <utility>

namespace media {

namespace {

// A head longer than this is not a station's.
constexpr std::size_t maxHeadBytes = 16 * 1024;

} // namespace

FirstAnswer::FirstAnswer(SentRequest request, Done done)
    : m_socket(std::move(request.socket)), m_sentAt(request.sentAt), m_done(std::move(done)),
      m_notifier(std::make_unique<QSocketNotifier>(m_socket.get(), QSocketNotifier::Read))
{
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { read(); });
}

FirstAnswer::~FirstAnswer() = default;

std::chrono::milliseconds FirstAnswer::waited() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_sentAt);
}

void FirstAnswer::read()
{
    for (;;) {
        char byte = 0;
        // One byte per call, so nothing past the head's final blank line leaves the socket.
        const ssize_t got = recv(m_socket.get(), &byte, 1, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // A result of 0 means the peer closed. The cap checks the bytes gathered before this one.
        if (got <= 0 || m_head.size() >= maxHeadBytes) {
            finish(std::nullopt);
            return;
        }
        m_head += byte;
        // A head can only end on a newline, so the end is searched for only then.
        if (byte == '\n' && responseHeadEnd(m_head) != std::string::npos) {
            finish(parseResponseHead(m_head));
            return;
        }
    }
}

void FirstAnswer::finish(std::optional<ResponseHead> head)
{
    // Disabling first stops a later activation from reading body bytes. The exchange lets `done`
    // run at most once.
    m_notifier->setEnabled(false);
    if (Done done = std::exchange(m_done, nullptr))
        done(std::move(head));
}

} // namespace media
