#pragma once

#include "platform/media/ResponseHead.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace media {

// How the player names itself to the station, on every request.
const char *streamUserAgent();

// A socket descriptor with one owner.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    ~UniqueFd();
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    int release();
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// An icecast server answers a new listener only on its source's next cycles,
// a few hundred milliseconds after the request, and every player waits for
// that. Asked for before the toolkit and GStreamer have loaded, that wait
// runs alongside the program's own start-up instead of after it.
//
// Sends the request for `url` now, on a plain socket, when the address is
// plain HTTP to a numeric IPv4 host and no proxy is configured in the
// environment; does nothing otherwise. A request sent earlier and not taken
// is dropped. Not thread-safe: call it from the thread that later plays.
void sendFirstRequest(const std::string &url);

struct SentRequest
{
    UniqueFd socket;
    std::chrono::steady_clock::time_point sentAt;
};

// The request sent for `url`, with its socket connected and the request
// written, if there is one that is recent enough; at most once.
std::optional<SentRequest> takeFirstRequest(const std::string &url);

// Reads the head of the answer to a sent request through the event loop. It
// reads a byte at a time, so that the body stays in the socket for whoever
// plays it. `done` gets the head, or nothing when the connection closed or
// failed first or what came was not an HTTP answer; it is called once,
// from the event loop, never from inside the constructor. Destroying the
// reader inside `done` is not safe: defer that.
class FirstAnswer
{
public:
    using Done = std::function<void(std::optional<ResponseHead>)>;

    FirstAnswer(SentRequest request, Done done);
    ~FirstAnswer();
    FirstAnswer(const FirstAnswer &) = delete;
    FirstAnswer &operator=(const FirstAnswer &) = delete;

    std::chrono::milliseconds waited() const;
    std::chrono::steady_clock::time_point sentAt() const { return m_sentAt; }
    // The socket, positioned at the start of the body; only after `done`.
    UniqueFd takeSocket() { return std::move(m_socket); }

private:
    void read();
    void finish(std::optional<ResponseHead> head);

    UniqueFd m_socket;
    std::chrono::steady_clock::time_point m_sentAt;
    Done m_done;
    std::string m_head;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace media
