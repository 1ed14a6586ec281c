#pragma once

#include "platform/media/MediaError.h"
#include "platform/media/RedirectTarget.h"
#include "platform/media/ResponseHead.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace media {

// What the head of the answer to a request for `requested` leads to, when
// `redirectsFollowed` redirects have led there from a station (the address
// the listener chose) in the local range `station`, or in none. Pure, so
// that every kind of answer can be tried without a network.
struct HeadStep
{
    enum class Kind {
        PlayOnSocket,     // a plain stream: its body is read where the head ended
        HandToHttpSource, // a body only the HTTP source decodes, at `target`
        Redirect,         // `target` is asked next
        Fail,             // `error`, and `retryAfter` if the server asked for a pause
    };
    Kind kind = Kind::Fail;
    std::string target;
    std::size_t icyInterval = 0; // with PlayOnSocket
    std::string stationName;     // with PlayOnSocket, as the station sent it
    MediaError error;
    std::optional<std::chrono::milliseconds> retryAfter;
};

HeadStep headStep(const ResponseHead &head, const std::string &requested, int redirectsFollowed,
                  std::optional<LocalRange> station);

} // namespace media
