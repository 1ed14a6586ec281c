/*
 * Turns the head of an HTTP answer into the next step. A 3xx becomes a Redirect to the resolved
 * Location, unless that Location is unusable, over the redirect limit or barred by redirectBar. A
 * status of 400 or more becomes a failure that carries any Retry-After pause. A 200 plain stream
 * is played on the socket with its ICY interval and station name, and any other answer goes to the
 * HTTP source. The caller passes the count of redirects already followed, so it must raise that
 * count for each Redirect it follows.
 */
#include "platform/media/HeadStep.h"

#include "platform/media/PlaybackPolicy.h"

#include <QString>
#include <QUrl>

namespace media {

namespace {

// Gives the words for a barred redirect target, used in the log text of a RedirectRefused error.
// The return after the switch covers a value outside the enumerators.
const char *barredTarget(RedirectBar bar)
{
    switch (bar) {
    case RedirectBar::Scheme:
        return "a scheme the player does not fetch";
    case RedirectBar::NoHost:
        return "an address without a host";
    case RedirectBar::LocalAddress:
        return "a local address the station is not on";
    }
    return "an address the player does not go to";
}

} // namespace

HeadStep headStep(const ResponseHead &head, const std::string &requested, int redirectsFollowed,
                  std::optional<LocalRange> station)
{
    HeadStep step;
    if (head.status >= 300 && head.status < 400) {
        const std::string location = head.field("location");
        const QUrl target = QUrl(QString::fromStdString(requested))
                                .resolved(QUrl(QString::fromStdString(location), QUrl::StrictMode));
        // An empty Location would resolve to the requested address itself, so it is refused here
        // rather than followed in a loop.
        if (location.empty() || !target.isValid()) {
            step.error = {Cause::MalformedAnswer, 0, "a redirect without a usable Location: " + location};
            return step;
        }
        // The hops of one redirect chain are one attempt.
        if (redirectsFollowed + 1 > policy::maxRedirects()) {
            // This hop would be number redirectsFollowed + 1. If maxRedirects() were 5, the answer
            // reached after five redirects fails here, and the error keeps its 3xx status for the
            // log.
            step.error = {Cause::TooManyRedirects, unsigned(head.status),
                          "redirected more than allowed, last to " + location};
            return step;
        }
        // The fully encoded form is both what redirectBar judges and what is asked next, so the
        // check and the request see the same address.
        const std::string next = target.toString(QUrl::FullyEncoded).toStdString();
        if (const std::optional<RedirectBar> bar = redirectBar(next, station)) {
            step.error = {Cause::RedirectRefused, unsigned(head.status),
                          "redirected to " + std::string(barredTarget(*bar)) + ": " + location};
            return step;
        }
        step.kind = HeadStep::Kind::Redirect;
        step.target = next;
        return step;
    }
    // Statuses below 300 fall past this check, so 1xx and 2xx answers are handled below.
    if (head.status >= 400) {
        step.error = {Cause::HttpStatus, unsigned(head.status), "answered " + std::to_string(head.status)};
        // A date is counted from the server's own clock where it says it.
        const auto answeredAt = policy::httpDateOf(head.field("date"));
        step.retryAfter = policy::retryAfterOf(head.field("retry-after"),
                                               answeredAt.value_or(std::chrono::system_clock::now()));
        return step;
    }
    // Both kinds that go on from here fetch the requested address itself.
    step.target = requested;
    // A 2xx other than 200, such as 206, also goes to the HTTP source.
    if (head.status != 200 || !isPlainStream(head)) {
        // Chunked or compressed: the HTTP source decodes such a body.
        step.kind = HeadStep::Kind::HandToHttpSource;
        return step;
    }
    step.kind = HeadStep::Kind::PlayOnSocket;
    step.icyInterval = icyInterval(head);
    // "icy-name" is tried first, and "ice-name" only when that is absent or empty. The name is
    // kept as sent, undecoded.
    for (const char *field : {"icy-name", "ice-name"}) {
        if (std::string name = head.field(field); !name.empty()) {
            step.stationName = std::move(name);
            break;
        }
    }
    return step;
}

} // namespace media
