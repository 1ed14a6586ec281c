#pragma once

#include "platform/media/AnswerReader.h"
#include "platform/media/MediaError.h"
#include "platform/media/RedirectTarget.h"
#include "platform/media/ResponseHead.h"
#include "platform/media/UniqueFd.h"

#include <QObject>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace media {

class HostLookup;
class ProxyLookup;
struct Route;

// One attempt at reaching the station, up to the point where a pipeline can
// take over: whether a proxy applies, the request sent ahead at start-up or
// our own, redirects, and the head of the answer. It ends in one of three
// ways: an answer whose body is played on our own socket, an address for the
// HTTP source (HTTPS, a host name, a proxy, a body it has to decode), or a
// failure. Lives on the user-interface thread; nothing here blocks.
//
// Every redirect is judged before it is followed (redirectBar): by the
// address as written, and for a host name the HTTP source is to look up, by
// the addresses the name resolves to here. The HTTP source resolves it
// again for itself, so a name server that answers differently the second
// time is not caught; an address we connect to ourselves is always numeric
// and judged as written.
class StationAttempt
{
public:
    // A plain stream: its body follows on `socket`.
    struct Answer
    {
        std::string url; // where it came from, redirects followed
        UniqueFd socket;
        std::size_t icyInterval = 0; // 0: no ICY metadata
        std::chrono::steady_clock::time_point sentAt;
        unsigned httpStatus = 0;
        std::string stationName; // as the station sent it; empty when it names none
    };
    // What the HTTP source is to fetch.
    struct HandOver
    {
        std::string url;
        int redirects = 0; // followed to get there
    };
    struct Failure
    {
        MediaError error;
        std::optional<std::chrono::milliseconds> retryAfter; // what the server asked for
    };
    using Outcome = std::variant<Answer, HandOver, Failure>;
    // The answer of a redirect the HTTP source was given: its head, what it
    // fetched and the redirects it had taken to get there.
    struct Redirected
    {
        ResponseHead head;
        std::string url;
        int redirects = 0;
    };
    using Done = std::function<void(Outcome)>;

    // Goes to `station`, the address the listener chose; or on from where
    // the HTTP source was `redirected` on the way there.
    // `done` is called once, from the event loop, never from inside the
    // constructor. Destroying the attempt inside `done` is not safe: defer that.
    StationAttempt(const std::string &station, Done done);
    StationAttempt(const std::string &station, Redirected redirected, Done done);
    ~StationAttempt();
    StationAttempt(const StationAttempt &) = delete;
    StationAttempt &operator=(const StationAttempt &) = delete;

private:
    void go(const std::string &url);
    void onRoute(Route route);
    void request(const std::string &url);
    void read(SentRequest request);
    void onAnswer(AnswerReader::Result result);
    void onHead(const ResponseHead &head, AnswerReader &reader);
    void redirect(const ResponseHead &head, const std::string &from);
    void handOver(const std::string &url);
    void finish(Outcome outcome);

    QObject m_context; // deferred calls die with the attempt
    Done m_done;       // empty once the outcome is reported
    const std::string m_station;
    // The local range of the station's address, or none; once known (for a
    // host name, once looked up, which only a redirect needs).
    std::optional<std::optional<LocalRange>> m_stationRange;
    std::unique_ptr<ProxyLookup> m_proxyLookup;
    std::unique_ptr<HostLookup> m_stationLookup;
    std::unique_ptr<HostLookup> m_targetLookup;
    std::unique_ptr<AnswerReader> m_answer; // until the head is read
    std::string m_target;                             // where the attempt goes, redirects followed
    int m_redirects = 0;
};

} // namespace media
