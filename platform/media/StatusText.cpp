/*
 * Turns the engine's phase and the last failure into the status panel's words. causeText gives
 * each Cause a short lower-case phrase and hands HTTP answers to httpStatusText; statusText picks
 * the text by phase and, while connecting or waiting after a failure, adds that cause.
 */
#include "platform/media/StatusText.h"

#include <algorithm>

namespace media {

namespace {

std::string withCode(const char *text, unsigned status)
{
    // For example, ("not found", 404) gives "not found (404)".
    return std::string(text) + " (" + std::to_string(status) + ")";
}

std::string httpStatusText(unsigned status)
{
    switch (status) {
    case 401:
        return withCode("access denied", status);
    case 403:
        return withCode("forbidden", status);
    case 404:
        return withCode("not found", status);
    case 503:
        return withCode("server busy", status);
    default:
        // Codes without their own words fall through: 500 and above give "server error", anything
        // lower "request refused". So 502 gives "server error (502)" and 400 gives "request
        // refused (400)"; 503 is matched first and never reaches this.
        break;
    }
    if (status >= 500)
        return withCode("server error", status);
    return withCode("request refused", status);
}

} // namespace

std::string causeText(const MediaError &error)
{
    switch (error.cause) {
    case Cause::ServerNotFound:
        return "server not found";
    case Cause::ServerNotReachable:
        return "unreachable";
    case Cause::ConnectionRefused:
        return "refused";
    case Cause::NoAnswer:
        return "no answer";
    case Cause::HttpStatus:
        return httpStatusText(error.httpStatus);
    case Cause::TooManyRedirects:
        return "too many redirects";
    case Cause::RedirectRefused:
        return "redirect refused";
    case Cause::AccessDenied:
        return "access denied";
    case Cause::ConnectionLost:
        return "connection lost";
    case Cause::StreamEnded:
        return "stream ended";
    case Cause::Stalled:
        return "stream stalled";
    case Cause::NoAudio:
        return "no audio";
    case Cause::OversizedAnswer:
        return "answer too long";
    case Cause::MalformedAnswer:
        return "bad answer";
    case Cause::NotPlayable:
        return "not playable";
    case Cause::PlaybackFailed:
        return "playback failed";
    case Cause::NoSoundOutput:
        return "no sound output";
    case Cause::ProxyUnknown:
        return "proxy not known";
    case Cause::NoComponents:
        return "missing plugins";
    }
    // Reached only for a cause value outside the enumerators handled above.
    return "playback failed";
}

std::string statusText(Phase phase, const std::optional<MediaError> &failure, int bufferPercent)
{
    switch (phase) {
    case Phase::Closed:
        return "Ready";
    case Phase::Stopped:
        return "Stopped";
    case Phase::Connecting:
    case Phase::Waiting:
        // Connecting and Waiting share their text, so a retry shows the failure it follows.
        if (!failure)
            return "Connecting...";
        // Nothing is retried towards the station while there is no sound
        // output: the engine only waits for a sound server.
        if (failure->cause == Cause::NoSoundOutput)
            return "No sound output";
        return "Retrying: " + causeText(*failure);
    case Phase::Buffering:
        // The percentage is clamped, so 130 shows "Buffering (100%)" and -5 shows "Buffering
        // (0%)".
        return "Buffering (" + std::to_string(std::clamp(bufferPercent, 0, 100)) + "%)";
    case Phase::Playing:
        return "Playing";
    }
    // Reached only for a phase value outside the enumeration.
    return {};
}

} // namespace media
