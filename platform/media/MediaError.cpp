#include "platform/media/MediaError.h"

#include <gst/gst.h>

namespace media {

namespace {

MediaError withCode(const char *text, unsigned status, std::string_view details)
{
    return {std::string(text) + " (" + std::to_string(status) + ")", std::string(details)};
}

MediaError fromHttpStatus(unsigned status, std::string_view details)
{
    // souphttpsrc follows redirects itself; a 3xx that still reaches us means
    // it gave up, which in practice is a redirect loop.
    if (status >= 300 && status < 400)
        return {"too many redirects", std::string(details)};
    switch (status) {
    case 401:
        return withCode("access denied", status, details);
    case 403:
        return withCode("forbidden", status, details);
    case 404:
        return withCode("not found", status, details);
    case 503:
        return withCode("server busy", status, details);
    default:
        break;
    }
    if (status >= 500)
        return withCode("server error", status, details);
    return withCode("request refused", status, details);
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
        return {"no sound output", log};

    if (domain == GST_STREAM_ERROR || domain == GST_CORE_ERROR) {
        // With libsoup 3, souphttpsrc reports a failed connection only as a
        // flow error ("Internal data stream error") with no HTTP status.
        if (source == ErrorSource::Network && code == GST_STREAM_ERROR_FAILED && domain == GST_STREAM_ERROR)
            return {facts.httpStatus == 0 ? "server not reachable" : "connection lost", log};
        // Anything else from the stream side means the bytes are not audio we
        // can decode: an HTML page, garbage, a format without a decoder.
        if (domain == GST_CORE_ERROR && code != GST_CORE_ERROR_MISSING_PLUGIN)
            return {"playback failed", log};
        return {"stream not playable", log};
    }

    if (domain == GST_RESOURCE_ERROR) {
        switch (code) {
        case GST_RESOURCE_ERROR_NOT_FOUND:
            // Without an HTTP status this is a name that does not resolve.
            return {"server not found", log};
        case GST_RESOURCE_ERROR_OPEN_READ:
        case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
        case GST_RESOURCE_ERROR_READ:
        case GST_RESOURCE_ERROR_BUSY:
        case GST_RESOURCE_ERROR_FAILED:
            if (facts.httpStatus == 0)
                return {"server not reachable", log};
            return {facts.receivedAudio ? "connection lost" : "no answer from server", log};
        case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
            return {"access denied", log};
        default:
            break;
        }
    }

    return {"playback failed", log};
}

MediaError streamEndedError()
{
    return {"stream ended", "the server ended the stream"};
}

MediaError stalledError(const ConnectionFacts &facts)
{
    if (facts.receivedAudio)
        return {"stream stalled", "no audio arrived for several seconds while playing"};
    if (facts.httpStatus == 0)
        return {"no answer from server", "the server accepted the connection but sent no answer"};
    return {"no audio from server", "the server answered but sent no playable audio in time"};
}

MediaError noAnswerError(std::string_view details)
{
    return {"no answer from server", std::string(details)};
}

MediaError connectionRefusedError(std::string_view details)
{
    return {"connection refused", std::string(details)};
}

} // namespace media
