#include "platform/media/PlaybackPolicy.h"

#include <algorithm>

namespace media::policy {

milliseconds retryDelay(int failedAttempts)
{
    // A station that drops out usually comes back within seconds (a source
    // client reconnecting, a server restart), so the first retry comes after
    // about a second. Doubling keeps a dead server from being hammered, and
    // the 10 s ceiling means a listener never waits long once it is back.
    constexpr milliseconds first{1000};
    constexpr milliseconds ceiling{10000};
    if (failedAttempts <= 1)
        return first;
    const int doublings = std::min(failedAttempts - 1, 4);
    return std::min(first * (1 << doublings), ceiling);
}

milliseconds stallLimit(bool receivedAudio)
{
    // Before the first audio: a TCP connect, the HTTP answer, type finding
    // and the first decoded frame. On a slow link this can take several
    // seconds, so allow ten. Once audio has flowed, a live stream delivers
    // continuously; four silent seconds is far beyond network jitter and
    // means the connection is dead even if the socket is still open.
    return receivedAudio ? milliseconds{4000} : milliseconds{10000};
}

bool isStalled(bool receivedAudio, milliseconds sinceLastAudio)
{
    return sinceLastAudio > stallLimit(receivedAudio);
}

QueueLimits decodedQueueLimits()
{
    // Playback starts once 0.5 s of decoded audio is queued: short enough to
    // feel immediate, and more than the loopback or LAN jitter a steady
    // station shows, so it does not run dry in its first minute. With an
    // icecast burst the queue fills at once, up to 3 s, which is the margin
    // that absorbs later hiccups. It only counts as dry below ~30 ms, so a
    // level that wobbles around the start mark does not pause playback.
    constexpr std::uint64_t second = 1000000000ULL;
    return {3 * second, 0.5 / 3.0, 0.01};
}

BufferingAction bufferingAction(int percent, bool running)
{
    // The queue reports 100 once the high watermark is reached, and below 100
    // again only after it fell under the low watermark: the hysteresis is
    // the queue's own, so the decision here is simple.
    if (percent >= 100)
        return running ? BufferingAction::Keep : BufferingAction::Play;
    return running ? BufferingAction::Pause : BufferingAction::Keep;
}

} // namespace media::policy
