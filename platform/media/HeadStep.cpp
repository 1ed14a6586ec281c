#include "platform/media/HeadStep.h"

#include "platform/media/PlaybackPolicy.h"

#include <QString>
#include <QUrl>

namespace media {

HeadStep headStep(const ResponseHead &head, const std::string &requested, int redirectsFollowed)
{
    HeadStep step;
    if (head.status >= 300 && head.status < 400) {
        const std::string location = head.field("location");
        const QUrl target = QUrl(QString::fromStdString(requested))
                                .resolved(QUrl(QString::fromStdString(location), QUrl::StrictMode));
        if (location.empty() || !target.isValid()) {
            step.error = {Cause::MalformedAnswer, 0, "a redirect without a usable Location"};
            return step;
        }
        // The hops of one redirect chain are one attempt.
        if (redirectsFollowed + 1 > policy::maxRedirects()) {
            step.error = {Cause::TooManyRedirects, unsigned(head.status),
                          "redirected more than allowed, last to " + location};
            return step;
        }
        step.kind = HeadStep::Kind::Redirect;
        step.target = target.toString(QUrl::FullyEncoded).toStdString();
        return step;
    }
    if (head.status >= 400) {
        step.error = {Cause::HttpStatus, unsigned(head.status), "answered " + std::to_string(head.status)};
        // A date is counted from the server's own clock where it says it.
        const auto answeredAt = policy::httpDateOf(head.field("date"));
        step.retryAfter = policy::retryAfterOf(head.field("retry-after"),
                                               answeredAt.value_or(std::chrono::system_clock::now()));
        return step;
    }
    step.target = requested;
    if (head.status != 200 || !isPlainStream(head)) {
        // Chunked or compressed: the HTTP source decodes such a body.
        step.kind = HeadStep::Kind::HandToHttpSource;
        return step;
    }
    step.kind = HeadStep::Kind::PlayOnSocket;
    step.icyInterval = icyInterval(head);
    for (const char *field : {"icy-name", "ice-name"}) {
        if (std::string name = head.field(field); !name.empty()) {
            step.stationName = std::move(name);
            break;
        }
    }
    return step;
}

} // namespace media
