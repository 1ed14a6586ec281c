#pragma once

#include "platform/media/ResponseHead.h"
#include "platform/media/StationRequest.h"
#include "platform/media/UniqueFd.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace media {

// Sees a request through on the event loop: waits for its connection, writes
// it, and reads the head of the answer. The head is read as it arrives but
// never beyond its end, so that the body stays in the socket for the
// pipeline that plays it. Nothing here blocks.
class AnswerReader
{
public:
    enum class Outcome {
        Head,        // `head` holds the answer's head
        Refused,     // the host refused the connection
        Unreachable, // the host or its network cannot be reached
        Closed,      // the connection ended before a whole head came
        Oversized,   // no end of the head within what any station sends
        Malformed,   // what came is not an HTTP or ICY answer
    };
    struct Result
    {
        Outcome outcome;
        std::optional<ResponseHead> head;
        int error = 0; // errno, for the log
    };
    using Done = std::function<void(Result)>;

    // `done` is called once, from the event loop, never from inside the
    // constructor. Destroying the reader inside `done` is not safe: defer that.
    AnswerReader(SentRequest request, Done done);
    ~AnswerReader();
    AnswerReader(const AnswerReader &) = delete;
    AnswerReader &operator=(const AnswerReader &) = delete;

    std::chrono::milliseconds waited() const;
    std::chrono::steady_clock::time_point sentAt() const { return m_request.sentAt; }
    const std::string &url() const { return m_request.url; }
    // The socket, positioned at the start of the body; only after `done`.
    UniqueFd takeSocket() { return std::move(m_request.socket); }

private:
    void write();
    void read();
    void finish(Result result);

    SentRequest m_request;
    Done m_done;
    std::string m_head;
    std::unique_ptr<QSocketNotifier> m_writable;
    std::unique_ptr<QSocketNotifier> m_readable;
};

} // namespace media
