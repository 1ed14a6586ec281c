#include "platform/media/PlaybackPolicy.h"

#include <algorithm>
#include <vector>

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

milliseconds outageEndsAfterPlaying()
{
    // A station whose source keeps failing may send a moment of audio on
    // every connection and end it at once; counting that as the station's
    // return would start the pauses afresh each time and ask it again every
    // second for ever. Half a minute of playing is a station that is back:
    // a source that fails again later starts a new outage.
    return milliseconds{30000};
}

bool reconnectsUnderneath(milliseconds held, bool inOutage, milliseconds lasted)
{
    // A connection that breaks while the station plays (a Wi-Fi handover, a
    // router forgetting the connection) is the commonest fault, and the
    // audio held is seconds long: the next connection is usually back
    // before it runs out. Within an outage a failure waits its pause, so a
    // station that ends each connection at once is not asked again as fast
    // as it can answer; a connection that carried the station for 5 s was
    // the network's loss, not the station's refusal, and at worst that is
    // one request every 5 s.
    return held > milliseconds{0} && (!inOutage || lasted >= milliseconds{5000});
}

bool givesUpSilentConnection(milliseconds silentFor, milliseconds held)
{
    // Waiting for the stall limit lets the audio held run out: the margin is
    // about three seconds. A new connection takes a few tenths of a second
    // to bring its first bytes, and its burst goes on where the old one
    // stopped, so nothing is lost by giving the old one up while a second
    // and a half is still held. A network that only pauses (jitter, a
    // handover, TCP's first retransmission after one second) is silent for
    // less than a second and a half and keeps its connection.
    return silentFor >= milliseconds{1500} && held <= milliseconds{1500};
}

std::size_t unplayedBytesLimit()
{
    // Four minutes of a 128 kbit/s stream: far more than any burst, so only
    // a sound server that stands still for minutes reaches it.
    return 4 * 1024 * 1024;
}

std::size_t spliceTailBytes()
{
    // icecast's default burst is 64 KiB and stations seldom set more than a
    // few hundred KiB; 512 KiB is 32 s of a 128 kbit/s stream and 11 s at
    // 384 kbit/s. A burst that reaches back further than this is not
    // recognised and would be heard twice.
    return 512 * 1024;
}

DecodedJoin::Settings decodedJoin()
{
    return {
        // A burst longer than this, less the outage, is heard twice in part.
        // 10 s is icecast's default burst at 48 kbit/s and well past it at
        // the usual rates; mono at the full rate, 1.9 MB at 48 kHz.
        .history = milliseconds{10'000},
        // A quarter of a second of programme is specific enough to be found
        // once in the second or so the clock leaves open, and a repeat
        // shorter than the window is looked for with less of it, down to a
        // tenth: a syllable, a couple of beats.
        .window = milliseconds{250},
        .minimumWindow = milliseconds{100},
        // Once the new audio comes no faster than it plays, the join waits
        // this long more to be sure the burst is over: a network's pauses
        // within a burst are shorter. Audio that comes in packets of a few
        // KiB gains up to a packet's worth on the clock at a time, which
        // is not a burst going on.
        .settle = milliseconds{150},
        .leadJitter = milliseconds{60},
        // The clock's figures are blocks of decoded audio (up to 100 ms, see
        // decodedBlocks) that come when the network's packets do: a few of
        // them either way.
        .tolerance = milliseconds{400},
        // Long enough not to click, short enough that the backwards copy
        // of the old audio is not heard as such.
        .crossfade = milliseconds{10},
        // The same programme decoded from two encoders correlates at 0.95 or
        // more; unrelated programme seldom passes 0.5 over a quarter second.
        .minimumCorrelation = 0.8,
    };
}

milliseconds decodedJoinHurry()
{
    // The held audio waits upstream of the queue; below this, what is still
    // queued would run out before the join has found more to go on with.
    return milliseconds{400};
}

milliseconds retryPause(const RetryFacts &facts)
{
    milliseconds pause = retryDelay(facts.outage);
    switch (facts.refusal) {
    case Refusal::None:
        break;
    case Refusal::SourceAway: {
        // icecast answers 404 while a mount has no source, other servers
        // 503: the server is up and answers at once, so asking again costs
        // it little, and the source usually comes back within seconds (a
        // source client reconnecting, an encoder restarted). Every 2 s finds
        // it again within about 2 s, the same as after a dropped
        // connection; from half a minute on the source is not just
        // reconnecting, and the pause grows by a tenth of the time past that,
        // to the same ceiling of 10 s after 110 s.
        constexpr milliseconds every{2000}, reconnecting{30000}, ceiling{10000};
        const milliseconds beyond = std::max(facts.outage - reconnecting, milliseconds{0});
        pause = std::min(every + beyond / 10, ceiling);
        break;
    }
    case Refusal::Other:
        // Any other refusal (forbidden, a server error, a redirect loop)
        // does not change from one second to the next, and a station at
        // capacity refuses thousands of listeners at once: five seconds at
        // least.
        pause = std::max(pause, milliseconds{5000});
        break;
    }
    // A connection that played and then failed tells nothing about the
    // next one: a source that sends a moment and ends is asked again after
    // 1, 2, 4 and 8 s, then every 10 s, while it never plays long enough to
    // count as back (see outageEndsAfterPlaying).
    if (facts.brokenPlays > 0) {
        const int doublings = std::min(facts.brokenPlays - 1, 4);
        pause = std::max(pause, std::min(milliseconds{1000} * (1 << doublings), milliseconds{10000}));
    }
    // What the server asked for is waited at least, up to ten minutes: a
    // server going down for maintenance asks for minutes, and one that asks
    // for an hour by mistake would otherwise leave the listener waiting
    // that long (the Internet button still tries at once).
    if (facts.retryAfter)
        pause = std::max(pause, std::min(*facts.retryAfter, milliseconds{600000}));
    // Spread upward, so that listeners who lost the station together do not
    // come back in lockstep, and never below what the server asked for or
    // the 2 s a missing source is asked at. A twentieth: a source back after
    // 10 s is played again within 2.5 s only if the pause ends within about
    // 2.1 s of it, since the answer and the first sound take 0.3-0.4 s.
    const double spread = std::clamp(facts.spread, 0.0, 1.0);
    return milliseconds(std::int64_t(double(pause.count()) * (1.0 + 0.05 * spread)));
}

namespace {

std::string_view trimmed(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

// Digits only, at most `maxDigits` of them.
std::optional<std::int64_t> numberOf(std::string_view value, std::size_t maxDigits)
{
    if (value.empty() || value.size() > maxDigits
        || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t number = 0;
    for (char c : value)
        number = number * 10 + (c - '0');
    return number;
}

std::optional<unsigned> monthOf(std::string_view name)
{
    // Case-sensitive, as HTTP dates are.
    constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (unsigned i = 0; i < 12; ++i) {
        if (name == months[i])
            return i + 1;
    }
    return std::nullopt;
}

// "hh:mm:ss" as seconds into the day.
std::optional<std::int64_t> timeOfDayOf(std::string_view value)
{
    if (value.size() != 8 || value[2] != ':' || value[5] != ':')
        return std::nullopt;
    const auto h = numberOf(value.substr(0, 2), 2), m = numberOf(value.substr(3, 2), 2),
               s = numberOf(value.substr(6, 2), 2);
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60)
        return std::nullopt;
    return *h * 3600 + *m * 60 + *s;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> httpDateOf(std::string_view value)
{
    using namespace std::chrono;
    // Commas and the dashes of RFC 850's date only separate; what is left
    // is a day name and then, by form:
    //   IMF fixed date  "Sun, 06 Nov 1994 08:49:37 GMT"   day month year time GMT
    //   RFC 850         "Sunday, 06-Nov-94 08:49:37 GMT"  day month yy time GMT
    //   asctime         "Sun Nov  6 08:49:37 1994"         month day time year
    std::vector<std::string_view> words;
    value = trimmed(value);
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t end = value.find_first_of(" ,-", at);
        const std::size_t stop = end == std::string_view::npos ? value.size() : end;
        if (stop > at)
            words.push_back(value.substr(at, stop - at));
        at = stop + 1;
        if (words.size() > 6)
            return std::nullopt;
    }
    std::optional<std::int64_t> day, year, seconds;
    std::optional<unsigned> month;
    if (words.size() == 6 && words[5] == "GMT") {
        day = numberOf(words[1], 2);
        month = monthOf(words[2]);
        seconds = timeOfDayOf(words[4]);
        if (words[3].size() == 4) {
            year = numberOf(words[3], 4);
        } else if (words[3].size() == 2) {
            // RFC 850's two digits, read as most readers do (1970-2069);
            // a date a server sends today lands in this century either way.
            if (const auto yy = numberOf(words[3], 2))
                year = *yy < 70 ? 2000 + *yy : 1900 + *yy;
        }
    } else if (words.size() == 5) {
        month = monthOf(words[1]);
        day = numberOf(words[2], 2);
        seconds = timeOfDayOf(words[3]);
        year = numberOf(words[4], 4);
    }
    // The clock counts nanoseconds in 64 bits, from 1678 to 2262: a year
    // outside would overflow on the way in, and two dates far apart would
    // when one is taken from the other. No server's clock is outside these.
    if (!day || !month || !year || !seconds || *year < 1970 || *year >= 2200)
        return std::nullopt;
    const year_month_day date{std::chrono::year(int(*year)), std::chrono::month(*month), std::chrono::day(unsigned(*day))};
    if (!date.ok())
        return std::nullopt;
    return system_clock::time_point(sys_days(date)) + std::chrono::seconds(*seconds);
}

std::optional<milliseconds> retryAfterOf(std::string_view value, std::chrono::system_clock::time_point now)
{
    value = trimmed(value);
    if (const std::optional<std::int64_t> seconds = numberOf(value, 9))
        return milliseconds(*seconds * 1000);
    if (const auto date = httpDateOf(value))
        return std::max(std::chrono::duration_cast<milliseconds>(*date - now), milliseconds{0});
    return std::nullopt;
}

milliseconds soundOutputRetryDelay()
{
    // An attempt without a sound server fails as its sink opens, before its
    // source asks the station for anything: it costs one local connection.
    // Trying every second brings the stream back within about a second of
    // the server, however long it was away, and spares the station.
    return milliseconds{1000};
}

bool hasSlept(milliseconds sinceLastLook)
{
    // Looks come every 500 ms; a busy machine delays one by a few hundred
    // milliseconds at most. Three seconds away means the process was
    // stopped or the machine slept: what waits in the socket and at the
    // station is that old, and playing it would keep the listener as far
    // behind the station for the rest of the run.
    return sinceLastLook > milliseconds{3000};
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
    // Start: playback starts once 120 ms of decoded audio are there. A
    // server that bursts on connect (icecast sends seconds at once) fills
    // far more within milliseconds, and the queue keeps it behind the sound
    // output, the margin for later network hiccups. A server that sends in
    // real time gives no more margin than was there when playback started
    // (each later packet only replaces what played meanwhile) until the
    // engine grows it while playing (see below). Its first packet (about
    // 150 ms of a 128 kbit/s MP3) can decode to as little as 78 ms once the
    // decoder's silent lead-in is dropped and the parser holds a frame,
    // while the next one comes 60-120 ms later: started on it alone, a
    // fresh connection was heard to run dry for 30-40 ms right after its
    // first sound in 3 of 20 starts. Waiting for the second packet costs its
    // interval, and only where the first one is that small; the request
    // the program sends ahead at start-up has usually brought both by the
    // time the pipeline is ready.
    //
    // Once playing, the margin grows towards policy::margin() by playing
    // slightly slower (see tempoFor), so the queue holds up to the hard
    // limit and some room above it for a rush after a stall; what is past
    // the limit is dropped before it plays.
    //
    // Rebuffering: when the sound output has run dry (see bufferingAction),
    // playback goes on as soon as a quarter of a second is back: the rush
    // that ends a stall usually brings far more at once, and the margin is
    // grown again while playing rather than waited for in silence.
    //
    // "Empty" is 1 ms: a queue that the sound output drains as fast as audio
    // arrives (every real-time station) reads empty most of the time, which
    // by itself is no reason to stop.
    constexpr std::uint64_t maxNs = 12000000000ULL;
    static_assert(maxNs > 9000000000ULL, "room above margin().hardLimit");
    constexpr double second = 1e9 / double(maxNs);
    // The time limit alone trusts the stream's own timestamps and format; a
    // byte limit bounds the memory whatever they say.
    constexpr std::uint64_t maxBytes =
        maxNs / 1000000000ULL * maxDecodedRate * maxDecodedChannels * maxDecodedSampleBytes;
    static_assert(maxBytes <= 0xFFFFFFFFULL, "queue2 counts bytes in 32 bits");
    return {maxNs, maxBytes, 0.120 * second, 0.25 * second, 0.001 * second};
}

BufferingAction bufferingAction(int percent, bool running, milliseconds sinceLastAudio)
{
    // The queue reports 100 once its high watermark is reached, and below 100
    // again only after it ran empty. While playing, an empty queue is normal:
    // the sound server holds what came (up to half a second). Only when
    // no audio has arrived for a second as well has the sound server run dry
    // too; pausing then keeps the position and status truthful, and playing
    // on waits for the queue to refill.
    constexpr milliseconds starved{1000};
    if (!running)
        return percent >= 100 ? BufferingAction::Play : BufferingAction::Keep;
    return percent < 100 && sinceLastAudio > starved ? BufferingAction::Pause : BufferingAction::Keep;
}

Margin margin()
{
    // Wi-Fi and mobile links stop for a second or two (a handover, a fade,
    // TCP's first retransmission timeouts of 1 and 2 s) and then deliver what
    // waited in a rush. Three seconds of queued audio carries through those,
    // and the listener hears the station three seconds late, which nobody
    // notices on radio. A station that bursts on connect gives about that
    // at once; a real-time one gives nothing, so it is grown while playing.
    //
    // More than that comes in a rush after a long stall (the queue then
    // holds the stall's length) or from a station whose clock runs fast. Up
    // to twice the target is played off gently; past 9 s the listener would
    // hear the news noticeably late, so whole seconds go at once.
    return {milliseconds{3000}, milliseconds{6000}, milliseconds{9000}};
}

double tempoFor(const TempoFacts &facts)
{
    // Four per cent slower or faster, pitch kept, is below what listeners
    // notice without the original to compare, and grows the margin by 40 ms
    // a second: from a real-time station's first 100 ms to the target in
    // about 75 s. The first stall after the start may still be heard; the
    // queue then holds what the rush brought, and the next one is covered.
    constexpr double slower = 0.96, faster = 1.04;
    // Half a second either side of the target, so a queue that moves with
    // the network's jitter does not switch the tempo back and forth.
    constexpr milliseconds band{500};
    // At the station's tempo the margin only grows when audio arrives faster
    // than it plays: a burst being received. It shrinks by about a second a
    // second when nothing arrives: a stall, whose rush will give back what
    // it took. Stretching in either case would change the sound for
    // nothing; it starts when audio arrives as fast as it plays, give or
    // take the network's jitter.
    constexpr milliseconds arriving{150}, stalled{-250};
    // The stretcher takes in its stride, search window and overlap before
    // it gives out its first sound, so it starts only when the margin holds
    // that and a block more; otherwise the sound output would run dry for
    // as long. A real-time station's first packet brings that.
    const Stretcher starting = stretcherStarting();
    const milliseconds stretcherFill = starting.stride + starting.search + starting.overlap + milliseconds{26};
    const Margin m = margin();
    const milliseconds held = facts.queued + facts.inOutput;
    if (held > m.upper)
        return faster;
    // A real-time station's first packet decodes to about 80 ms, and its
    // next ones come every 90 ms give or take 40: played as it comes, the
    // sound server runs dry between packets several times in the first
    // second. Waiting for more before the first sound would cost a packet's
    // time at every start; instead the first moments play 15 % slower,
    // pitch kept, until a quarter of a second is held, which takes about a
    // second and covers the packets' jitter from the first sound on. Not
    // while a stall drains the margin: nothing arrives to be gained then.
    // Once stretching, it goes on while the margin dips between packets.
    constexpr double firstMoments = 0.85;
    constexpr milliseconds startBelow{150}, startedAt{250};
    const bool stalling = facts.grownLastSecond && *facts.grownLastSecond < stalled;
    if (facts.tempo == firstMoments && held < startedAt && !stalling)
        return firstMoments;
    if (facts.tempo == 1.0 && held < startBelow && held >= stretcherFill && !stalling)
        return firstMoments;
    if (facts.tempo > 1.0)
        return held > m.target + band ? faster : 1.0;
    if (facts.tempo < 1.0)
        return held < m.target ? slower : 1.0;
    const bool steady = facts.grownLastSecond && *facts.grownLastSecond <= arriving
                        && *facts.grownLastSecond >= stalled;
    return held < m.target - band && held >= stretcherFill && steady ? slower : 1.0;
}

Stretcher stretcherStarting()
{
    // A real-time station's margin is about 100 ms when it is first grown,
    // all of it in the sound server. Taking in 17 ms leaves that enough;
    // scaletempo's own 50 ms could run the output dry. The short stride
    // costs some smoothness on music for the few seconds until the margin
    // has grown.
    return {milliseconds{10}, milliseconds{5}, milliseconds{2}};
}

Stretcher stretcherSettled()
{
    // scaletempo's own search and crossfade (14 and 6 ms), tuned for music
    // and speech alike, on a much longer stride. The tempo here is never
    // more than 4 % off, so each 150 ms segment repeats or skips only 6 ms;
    // fewer joins mean fewer chances of a flaw on music, and a segment only
    // echoes audibly when much more of it is repeated, at tempos far off.
    // The search for the best overlap is nearly all the stretcher costs,
    // and it runs once a stride: scaletempo on its own takes 0.115 CPU s a
    // minute on a 75 ms stride here, 0.087 on 100 ms, 0.058 on 150 ms.
    return {milliseconds{150}, milliseconds{14}, milliseconds{6}};
}

milliseconds stretcherSettledFrom()
{
    // The longer settings take in far more before they give out sound; the
    // margin keeps three times what they take in.
    const Stretcher settled = stretcherSettled();
    return 3 * (settled.stride + settled.search + settled.overlap);
}

milliseconds excessToDrop(milliseconds held)
{
    const Margin m = margin();
    if (held <= m.hardLimit)
        return milliseconds{0};
    return std::chrono::duration_cast<std::chrono::seconds>(held - m.target);
}

QuietPoint quietPoint()
{
    // A cut lands best in a pause or between notes: a block at least 12 dB
    // below the running level, or quieter than -50 dBFS. Ten seconds is
    // longer than most phrases; a steady sound with no pause is cut anyway.
    return {milliseconds{10000}, 1.0 / 16.0, 1e-5};
}

int maxRedirects()
{
    // A station moved behind a load balancer takes two or three hops; five
    // leaves room, and a loop costs the station six requests an attempt
    // instead of libsoup's twenty.
    return 5;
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

DecodedBlocks decodedBlocks()
{
    // A decoder hands on each coded frame as a block of its own (26 ms of
    // MP3), and every block wakes the queue, passes five elements and is
    // written to the sound output: about forty times a second, for work
    // that costs the same done four frames at a time. Joined blocks reach
    // the queue up to 100 ms later, so that waits until the margin is a
    // second: by then the first sound and its lead-in are long past, and the
    // margin does not notice a tenth of a second.
    return {milliseconds{1000}, milliseconds{100}};
}

} // namespace media::policy
