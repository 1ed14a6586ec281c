#pragma once

#include "platform/media/MediaError.h"

#include <optional>
#include <string>

namespace media {

// Where the engine stands with the address it was given.
enum class Phase {
    Closed,     // nothing open
    Stopped,    // an address is open, nothing is being fetched
    Connecting, // a connection is being made (a retry too)
    Buffering,
    Playing,
    Waiting, // a connection failed; the next attempt is scheduled
};

// The cause in a few words, lower case ("refused", "not found (404)").
std::string causeText(const MediaError &error);

// What the status panel shows. The one place where a state and a cause become
// words; every text fits two lines of the panel's status label.
std::string statusText(Phase phase, const std::optional<MediaError> &failure, int bufferPercent);

} // namespace media
