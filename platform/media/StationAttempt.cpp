#include "platform/media/StationAttempt.h"

#include "platform/media/HeadStep.h"
#include "platform/media/ProxyLookup.h"

#include <QTimer>

#include <cstring>
#include <utility>

namespace media {

StationAttempt::StationAttempt(const std::string &url, Done done)
    : m_done(std::move(done)), m_url(url), m_target(url)
{
    if (!canRequest(m_url)) {
        // HTTPS, or a host name to look up: the HTTP source's work.
        QTimer::singleShot(0, &m_context, [this] { finish(HandOver{m_url}); });
        return;
    }
    m_proxyLookup = std::make_unique<ProxyLookup>(m_url, [this](Route route) { onRoute(std::move(route)); });
}

StationAttempt::~StationAttempt() = default;

void StationAttempt::onRoute(Route route)
{
    m_proxyLookup.reset();
    switch (route.kind) {
    case Route::Kind::Proxied:
        // The HTTP source goes through the same proxy.
        finish(HandOver{m_url});
        return;
    case Route::Kind::Unknown:
        // Never a direct connection instead: the listener chose a proxy.
        finish(Failure{{Cause::ProxyUnknown, 0, "the proxy for " + m_url + " is not known: " + route.details},
                       std::nullopt});
        return;
    case Route::Kind::Direct:
        // The request sent as the program started, if it is this one's.
        if (std::optional<SentRequest> sent = takeFirstRequest(m_url))
            read(std::move(*sent));
        else
            request(m_target);
        return;
    }
}

void StationAttempt::request(const std::string &url)
{
    if (std::optional<SentRequest> sent = openRequest(url))
        read(std::move(*sent));
    else
        finish(Failure{noComponentsError("no socket for " + url), std::nullopt});
}

void StationAttempt::read(SentRequest request)
{
    m_answer = std::make_unique<AnswerReader>(std::move(request), [this](AnswerReader::Result result) {
        // Deleting the reader inside its own callback is not safe: defer.
        QTimer::singleShot(0, &m_context, [this, result = std::move(result)] {
            if (m_done)
                onAnswer(result);
        });
    });
}

void StationAttempt::onAnswer(AnswerReader::Result result)
{
    const std::unique_ptr<AnswerReader> reader = std::move(m_answer);
    const std::string why = result.error != 0 ? std::strerror(result.error) : "";
    switch (result.outcome) {
    case AnswerReader::Outcome::Head:
        onHead(*result.head, *reader);
        return;
    case AnswerReader::Outcome::Refused:
        finish(Failure{connectionRefusedError(why), std::nullopt});
        return;
    case AnswerReader::Outcome::Unreachable:
        finish(Failure{{Cause::ServerNotReachable, 0, why}, std::nullopt});
        return;
    case AnswerReader::Outcome::Closed:
        finish(Failure{noAnswerError("the connection ended before an answer came " + why), std::nullopt});
        return;
    case AnswerReader::Outcome::Oversized:
        finish(Failure{{Cause::OversizedAnswer, 0, "no end of the answer's head in 16 KiB"}, std::nullopt});
        return;
    case AnswerReader::Outcome::Malformed:
        finish(Failure{{Cause::MalformedAnswer, 0, "the answer is not HTTP"}, std::nullopt});
        return;
    }
}

void StationAttempt::onHead(const ResponseHead &head, AnswerReader &reader)
{
    HeadStep step = headStep(head, reader.url(), m_redirects);
    switch (step.kind) {
    case HeadStep::Kind::Redirect:
        ++m_redirects;
        m_target = std::move(step.target);
        if (canRequest(m_target))
            request(m_target);
        else
            finish(HandOver{m_target}); // HTTPS or a host name: the HTTP source goes on from there
        return;
    case HeadStep::Kind::Fail:
        finish(Failure{std::move(step.error), step.retryAfter});
        return;
    case HeadStep::Kind::HandToHttpSource:
        finish(HandOver{std::move(step.target)});
        return;
    case HeadStep::Kind::PlayOnSocket:
        finish(Answer{std::move(step.target), reader.takeSocket(), step.icyInterval, reader.sentAt(),
                      unsigned(head.status), std::move(step.stationName)});
        return;
    }
}

void StationAttempt::finish(Outcome outcome)
{
    if (Done done = std::exchange(m_done, nullptr))
        done(std::move(outcome));
}

} // namespace media
