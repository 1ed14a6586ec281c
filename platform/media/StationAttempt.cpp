#include "platform/media/StationAttempt.h"

#include "platform/media/HeadStep.h"
#include "platform/media/HostLookup.h"
#include "platform/media/ProxyLookup.h"
#include "platform/media/RedirectTarget.h"

#include <QTimer>
#include <QUrl>

#include <cstring>
#include <utility>

namespace media {

namespace {

std::string hostOf(const std::string &url)
{
    return QUrl(QString::fromStdString(url)).host().toStdString();
}

} // namespace

StationAttempt::StationAttempt(const std::string &station, Done done)
    : m_done(std::move(done)), m_station(station)
{
    // Deferred: `done` is never called from inside the constructor.
    QTimer::singleShot(0, &m_context, [this] { go(m_station); });
}

StationAttempt::StationAttempt(const std::string &station, Redirected redirected, Done done)
    : m_done(std::move(done)), m_station(station), m_redirects(redirected.redirects)
{
    QTimer::singleShot(0, &m_context, [this, redirected = std::move(redirected)] {
        redirect(redirected.head, redirected.url);
    });
}

StationAttempt::~StationAttempt() = default;

// On to `url`: by a request of our own where no proxy applies, by the HTTP
// source otherwise.
void StationAttempt::go(const std::string &url)
{
    m_target = url;
    if (!canRequest(url)) {
        // HTTPS, or a host name to look up: the HTTP source's work.
        handOver(url);
        return;
    }
    m_proxyLookup = std::make_unique<ProxyLookup>(url, [this](Route route) { onRoute(std::move(route)); });
}

void StationAttempt::onRoute(Route route)
{
    m_proxyLookup.reset();
    switch (route.kind) {
    case Route::Kind::Proxied:
        // The HTTP source goes through the same proxy.
        handOver(m_target);
        return;
    case Route::Kind::Unknown:
        // Never a direct connection instead: the listener chose a proxy.
        finish(Failure{{Cause::ProxyUnknown, 0, "the proxy for " + m_target + " is not known: " + route.details},
                       std::nullopt});
        return;
    case Route::Kind::Direct:
        // The request sent as the program started, if it is this one's.
        if (m_redirects == 0) {
            if (std::optional<SentRequest> sent = takeFirstRequest(m_target)) {
                read(std::move(*sent));
                return;
            }
        }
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
    if (head.status >= 300 && head.status < 400) {
        redirect(head, reader.url());
        return;
    }
    HeadStep step = headStep(head, reader.url(), m_redirects, std::nullopt);
    switch (step.kind) {
    case HeadStep::Kind::Redirect: // only for a redirect's head
    case HeadStep::Kind::Fail:
        finish(Failure{std::move(step.error), step.retryAfter});
        return;
    case HeadStep::Kind::HandToHttpSource:
        finish(HandOver{std::move(step.target), m_redirects});
        return;
    case HeadStep::Kind::PlayOnSocket:
        finish(Answer{std::move(step.target), reader.takeSocket(), step.icyInterval, reader.sentAt(),
                      unsigned(head.status), std::move(step.stationName)});
        return;
    }
}

// A redirect from `from`, judged against the station's address: known at
// once for a numeric one, looked up first for a name.
void StationAttempt::redirect(const ResponseHead &head, const std::string &from)
{
    if (!m_stationRange) {
        const std::string host = hostOf(m_station);
        if (isNumericAddress(host)) {
            m_stationRange = localRangeOf(host);
        } else {
            m_stationLookup = std::make_unique<HostLookup>(host, [this, head, from](std::vector<std::string> addresses) {
                // A station counts as in a local range only with every address in it.
                std::optional<LocalRange> range = addresses.empty() ? std::nullopt : localRangeOf(addresses.front());
                for (const std::string &address : addresses) {
                    if (localRangeOf(address) != range)
                        range.reset();
                }
                m_stationRange = range;
                redirect(head, from);
            });
            return;
        }
    }
    HeadStep step = headStep(head, from, m_redirects, *m_stationRange);
    if (step.kind != HeadStep::Kind::Redirect) {
        finish(Failure{std::move(step.error), step.retryAfter});
        return;
    }
    ++m_redirects;
    go(step.target);
}

void StationAttempt::handOver(const std::string &url)
{
    const std::string host = hostOf(url);
    // The listener's own choice is taken as it is, and a numeric address
    // has been judged with the redirect (headStep).
    if (m_redirects == 0 || isNumericAddress(host)) {
        finish(HandOver{url, m_redirects});
        return;
    }
    m_targetLookup = std::make_unique<HostLookup>(host, [this, url, host](std::vector<std::string> addresses) {
        for (const std::string &address : addresses) {
            if (!mayConnectTo(address, m_stationRange.value_or(std::nullopt))) {
                finish(Failure{{Cause::RedirectRefused, 0,
                                "redirected to a name for a local address the station is not on: " + host + " is "
                                    + address},
                               std::nullopt});
                return;
            }
        }
        // A name that does not resolve is the HTTP source's to report.
        finish(HandOver{url, m_redirects});
    });
}

void StationAttempt::finish(Outcome outcome)
{
    if (Done done = std::exchange(m_done, nullptr))
        done(std::move(outcome));
}

} // namespace media
