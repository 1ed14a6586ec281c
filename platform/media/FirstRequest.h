#pragma once

#include "platform/media/UniqueFd.h"

#include <chrono>
#include <optional>
#include <string>

namespace media {

// How the player names itself to the station, on every request.
const char *streamUserAgent();

// An icecast server answers a new listener only on its source's next cycles,
// a few hundred milliseconds after the request, and every player waits for
// that. Asked for before the toolkit and GStreamer have loaded, that wait
// runs alongside the program's own start-up instead of after it.
//
// Sends the request for `url` now, on a plain socket, when the address is
// plain HTTP to a numeric IPv4 host and no proxy is configured in the
// environment; does nothing otherwise. A request sent earlier and not taken
// is dropped. Not thread-safe: call it from the thread that later plays.
void sendFirstRequest(const std::string &url);

struct SentRequest
{
    UniqueFd socket;
    std::chrono::steady_clock::time_point sentAt;
};

// The request sent for `url`, with its socket connected and the request
// written, if there is one that is recent enough; at most once.
std::optional<SentRequest> takeFirstRequest(const std::string &url);

} // namespace media
