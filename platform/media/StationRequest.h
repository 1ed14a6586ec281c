#pragma once

#include "platform/media/UniqueFd.h"

#include <chrono>
#include <optional>
#include <string>

namespace media {

// How the player names itself to the station, on every request.
const char *streamUserAgent();

// A request for a stream on a plain socket of our own. The connection may
// still be under way: the request is written once it is made.
struct SentRequest
{
    std::string url;
    UniqueFd socket;
    std::string unsent;   // the request, until it has been written
    int connectError = 0; // errno of a connection that failed at once
    std::chrono::steady_clock::time_point sentAt;
};

// Whether openRequest() serves `url`: plain HTTP to a numeric IPv4 host.
bool canRequest(const std::string &url);

// Begins a request for `url` without waiting for anything: a non-blocking
// connection to the host, which must be a numeric IPv4 address (a name
// lookup would block), for plain HTTP. Nothing for any other address.
std::optional<SentRequest> openRequest(const std::string &url);

// An icecast server answers a new listener only on its source's next cycles,
// a few hundred milliseconds after the request, and every player waits for
// that. Asked for before the toolkit and GStreamer have loaded, that wait
// runs alongside the program's own start-up instead of after it.
//
// Sends the request for `url` (openRequest) as soon as a proxy lookup says
// that the station is reached directly; nothing when a proxy applies or the
// lookup fails. Returns at once. A request sent earlier and not taken is
// dropped.
void sendFirstRequest(const std::string &url);

// The request sent for `url`, if there is one that is recent enough; at most
// once. Meant for after the route of `url` is known to be direct: a lookup
// asked for after sendFirstRequest() answers after its request is sent.
std::optional<SentRequest> takeFirstRequest(const std::string &url);

} // namespace media
