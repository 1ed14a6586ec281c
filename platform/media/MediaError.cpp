#include "platform/media/MediaError.h"

#include <gst/gst.h>

namespace media {

namespace {

MediaError make(Cause cause, std::string_view details)
{
    return {cause, 0, std::string(details)};
}

MediaError fromHttpStatus(unsigned status, std::string_view details)
{
    // The engine follows the HTTP source's redirects itself (see
    // followRedirect); a 3xx that still reaches us was not one it could
    // follow.
    if (status >= 300 && status < 400)
        return make(Cause::TooManyRedirects, details);
    return {Cause::HttpStatus, status, std::string(details)};
}

} // namespace

MediaError mediaErrorFor(GQuark domain, int code, ErrorSource source, const ConnectionFacts &facts,
                         std::string_view details)
{
    const std::string log(details);

    // An HTTP status outside 2xx is the most precise cause there is: the
    // server answered and told us why it will not stream.
    if (facts.httpStatus >= 300)
        return fromHttpStatus(facts.httpStatus, details);

    if (source == ErrorSource::SoundOutput)
        return make(Cause::NoSoundOutput, log);

    if (domain == GST_STREAM_ERROR || domain == GST_CORE_ERROR) {
        // With libsoup 3, souphttpsrc reports a failed connection only as a
        // flow error ("Internal data stream error") with no HTTP status.
        if (source == ErrorSource::Network && code == GST_STREAM_ERROR_FAILED && domain == GST_STREAM_ERROR)
            return make(facts.httpStatus == 0 ? Cause::ServerNotReachable : Cause::ConnectionLost, log);
        // Anything else from the stream side means the bytes are not audio we
        // can decode: an HTML page, garbage, a format without a decoder.
        if (domain == GST_CORE_ERROR && code != GST_CORE_ERROR_MISSING_PLUGIN)
            return make(Cause::PlaybackFailed, log);
        return make(Cause::NotPlayable, log);
    }

    if (domain == GST_RESOURCE_ERROR) {
        switch (code) {
        case GST_RESOURCE_ERROR_NOT_FOUND:
            // Without an HTTP status this is a name that does not resolve.
            return make(Cause::ServerNotFound, log);
        case GST_RESOURCE_ERROR_OPEN_READ:
        case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
        case GST_RESOURCE_ERROR_READ:
        case GST_RESOURCE_ERROR_BUSY:
        case GST_RESOURCE_ERROR_FAILED:
            if (facts.httpStatus == 0)
                return make(Cause::ServerNotReachable, log);
            return make(facts.receivedAudio ? Cause::ConnectionLost : Cause::NoAnswer, log);
        case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
            return make(Cause::AccessDenied, log);
        default:
            break;
        }
    }

    return make(Cause::PlaybackFailed, log);
}

bool isServersRefusal(Cause cause)
{
    return cause == Cause::HttpStatus || cause == Cause::TooManyRedirects || cause == Cause::RedirectRefused;
}

MediaError streamEndedError()
{
    return make(Cause::StreamEnded, "the server ended the stream");
}

MediaError stalledError(const ConnectionFacts &facts)
{
    if (facts.receivedAudio)
        return make(Cause::Stalled, "no audio arrived for several seconds while playing");
    if (facts.httpStatus == 0)
        return make(Cause::NoAnswer, "the server accepted the connection but sent no answer");
    return make(Cause::NoAudio, "the server answered but sent no playable audio in time");
}

MediaError noAnswerError(std::string_view details)
{
    return make(Cause::NoAnswer, details);
}

MediaError noComponentsError(std::string_view details)
{
    return make(Cause::NoComponents, details);
}

MediaError connectionRefusedError(std::string_view details)
{
    return make(Cause::ConnectionRefused, details);
}

} // namespace media
