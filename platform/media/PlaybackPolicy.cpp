#include "platform/media/PlaybackPolicy.h"

#include <algorithm>

namespace media::policy {

milliseconds retryDelay(milliseconds outage)
{
    // A station that drops out usually comes back within seconds (a source
    // client reconnecting, a server restart), so the first retry comes after
    // about a second. After that the pause is a second plus a tenth of the
    // time the station has already been away: each pause is about 10 %
    // longer than the one before, which spares a server that is down for
    // long, and the listener never waits much more than a tenth of the
    // outage once the station is back. A 10 s outage is found again within
    // about 2 s, a two-minute one within 10 s, the ceiling, reached after
    // 90 s; the attempt itself (an HTTP answer, a second of buffering at
    // most) comes on top. Doubling the pause would find a 10 s outage only
    // after 15 s.
    constexpr milliseconds first{1000};
    constexpr milliseconds ceiling{10000};
    if (outage <= milliseconds{0})
        return first;
    return std::min(first + outage / 10, ceiling);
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
    // Start: playback starts with the first 40 ms of decoded audio. A server
    // that bursts on connect (icecast sends seconds at once) fills far more
    // within milliseconds, and the queue keeps up to 4 s of it behind the
    // sound output, the margin for later network hiccups. A server that
    // sends in real time builds no more margin than was there when playback
    // started (each later packet only replaces what played meanwhile) until
    // a late packet makes the sound output wait: audio plays as it comes, so
    // after such a gap the margin is larger by the gap. Its first packet
    // (about 175 ms of a 128 kbit/s MP3) decodes to ~100 ms once the
    // decoder's silent lead-in is dropped, with another frame held in the
    // parser, so starting on it leaves ~120 ms against jitter, several times
    // what a steady link shows; waiting for one more packet would cost 90 ms
    // of start-up for 90 ms more margin.
    //
    // Rebuffering: when the sound output has run dry (see bufferingAction)
    // the link has proved worse than that, so playback waits for a full
    // second before it goes on.
    //
    // "Empty" is 1 ms: a queue that the sound output drains as fast as audio
    // arrives (every real-time station) reads empty most of the time, which
    // by itself is no reason to stop.
    constexpr std::uint64_t maxNs = 4000000000ULL;
    constexpr double second = 1e9 / double(maxNs);
    return {maxNs, 0.040 * second, 1.0 * second, 0.001 * second};
}

BufferingAction bufferingAction(int percent, bool running, milliseconds sinceLastAudio)
{
    // The queue reports 100 once its high watermark is reached, and below 100
    // again only after it ran empty. While playing, an empty queue is normal:
    // the sound server holds what came (up to soundOutputBuffer()). Only when
    // no audio has arrived for a second as well has the sound server run dry
    // too; pausing then keeps the position and status truthful, and playing
    // on waits for the queue to refill.
    constexpr milliseconds starved{1000};
    if (!running)
        return percent >= 100 ? BufferingAction::Play : BufferingAction::Keep;
    return percent < 100 && sinceLastAudio > starved ? BufferingAction::Pause : BufferingAction::Keep;
}

std::size_t typeFindBytes()
{
    // The MP3 typefinder is sure of a stream once it sees five frame headers
    // in a row (its own rule): four whole frames after the cut one a
    // connection joins in, at most five 418-byte frames (2,090 bytes) at
    // 128 kbit/s, fewer at lower rates. A real-time station's first two
    // packets (2 x 1400 bytes) hold that.
    return 2200;
}

milliseconds leadInSilenceLimit()
{
    // A decoder that joins mid-stream cannot decode the first frame or two
    // (an MP3 frame is 26 ms, and its bit reservoir reaches back at most one
    // more) and pads with its own delay: about 55 ms for libmpg123. 150 ms
    // is well past that, and too short for anyone to miss a real pause.
    return milliseconds{150};
}

SinkBuffer soundOutputBuffer()
{
    // pulsesink keeps a new stream corked until a whole buffer has been
    // written to it (or it runs out of room), so the buffer is time the
    // listener waits before the first sound when audio arrives in real time:
    // the first packet of a 128 kbit/s station yields about 100 ms, and a
    // 100 ms buffer starts on it. Once playing, the buffer is the slack the
    // queue's thread has to be scheduled in on a busy machine; the sound
    // server grants somewhat less than asked (about 80 ms of 100), and 60 ms
    // proved too little with eight players on two cores. The queue behind it
    // holds the real margin. Writing 20 ms at a time rather than pulsesink's
    // 10 ms wakes that thread half as often for the same audio.
    return {100000, 20000};
}

} // namespace media::policy
