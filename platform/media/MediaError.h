#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace media {

// Why a connection failed. The engine decides on this, never on the text.
enum class Cause {
    ServerNotFound,
    ServerNotReachable, // no connection, and no telling why yet
    ConnectionRefused,
    NoAnswer,
    HttpStatus, // the server answered with an error status
    TooManyRedirects,
    RedirectRefused, // to an address the player does not go to for a station
    AccessDenied,
    ConnectionLost,
    StreamEnded,
    Stalled,
    NoAudio,         // the server answered but sent nothing playable in time
    OversizedAnswer, // the head of the answer never ended
    MalformedAnswer, // what came is not an HTTP answer
    NotPlayable,
    PlaybackFailed,
    NoSoundOutput, // the desktop's sound server cannot be reached
    ProxyUnknown,  // a proxy is configured, and which one could not be worked out
    NoComponents,  // GStreamer lacks an element the pipeline needs; stays last
};
constexpr int causeCount = int(Cause::NoComponents) + 1;

// One failure as the engine reports it: its cause (which statusText() puts
// into words) and what only the log gets.
struct MediaError
{
    Cause cause = Cause::PlaybackFailed;
    unsigned httpStatus = 0; // with Cause::HttpStatus
    std::string logDetails;

    // "Identical" for the once-only log rule means the same cause: the details
    // carry addresses and source lines that differ from one attempt to the next.
    bool sameCause(const MediaError &other) const
    {
        return cause == other.cause && httpStatus == other.httpStatus;
    }
};

// Where in the pipeline a failure was raised.
enum class ErrorSource {
    Network,     // the HTTP source
    Stream,      // demuxing, parsing, decoding
    SoundOutput, // the audio sink
};

// What was known about the connection when the failure came.
struct ConnectionFacts
{
    unsigned httpStatus = 0; // 0: no HTTP answer was received
    bool receivedAudio = false;
};

// The one mapping from a GStreamer error (GError domain and code) to what the
// listener reads. Pure: it looks at nothing but its arguments.
MediaError mediaErrorFor(GQuark domain, int code, ErrorSource source, const ConnectionFacts &facts,
                         std::string_view details);

// Whether the server answered, with a refusal or a redirect the engine does
// not follow, rather than failed to answer: such an answer is asked for
// again gently.
bool isServersRefusal(Cause cause);

// Failures the engine detects itself rather than receiving as a GError.
MediaError streamEndedError();
MediaError stalledError(const ConnectionFacts &facts);
MediaError noAnswerError(std::string_view details);
MediaError connectionRefusedError(std::string_view details);
MediaError noComponentsError(std::string_view details);

} // namespace media
