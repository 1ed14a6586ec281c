#pragma once

#include "platform/media/FirstRequest.h"
#include "platform/media/ResponseHead.h"
#include "platform/media/UniqueFd.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace media {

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
