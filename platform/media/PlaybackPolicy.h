#pragma once

#include "platform/media/DecodedJoin.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The engine's timing decisions, kept pure so they can be tested without a
// network. The reasoning for each number is next to it in PlaybackPolicy.cpp.
namespace media::policy {

using std::chrono::milliseconds;

// The pause before the next automatic attempt, when the station has been
// failing for `outage` (0 at its first failure).
milliseconds retryDelay(milliseconds outage);

// How long a connection plays before the station counts as back: until
// then its failures continue one outage, whose pauses keep growing.
milliseconds outageEndsAfterPlaying();

// Whether a connection that ended or broke after delivering audio is
// replaced at once, underneath the audio still `held` (queued and in the
// sound output), which plays on; otherwise the attempt fails and the next
// one waits its pause. `inOutage`: the station has been failing and has not
// played long enough since to count as back; `lasted`: how long the
// connection lived, from its request.
bool reconnectsUnderneath(milliseconds held, bool inOutage, milliseconds lasted);

// Whether a connection that has brought nothing for `silentFor` is given up
// already, while the playback still holds `held`: a connection a router
// forgot, or a mobile link that changed its address, goes silent without a
// word long before the stall limit.
bool givesUpSilentConnection(milliseconds silentFor, milliseconds held);

// The most undecoded bytes waiting in front of the decoder.
std::size_t unplayedBytesLimit();

// How many of the last bytes fed to the decoder are kept to find where a
// new connection's burst takes them up.
std::size_t spliceTailBytes();

// How a new connection's decoded audio is joined where its bytes could not
// be (see DecodedJoin), and below what margin (queued and in the sound
// output) the join stops waiting for more of the new audio.
DecodedJoin::Settings decodedJoin();
milliseconds decodedJoinHurry();

// What the server made of the last attempt, as far as the pause goes.
enum class Refusal {
    None,       // no answer, or an answer whose stream then failed or ended
    SourceAway, // 404 or 503: the server is up and the station's source is not
    Other,      // another error status, or a redirect loop
};

// The pause before the next attempt, all told: `outage` as for retryDelay();
// `refusal` what the server answered; `brokenPlays` how many connections of
// this outage played and then failed (the one failing now included);
// `retryAfter` what the server asked for, if anything; `spread` a random
// number in [0, 1], drawn afresh for every pause.
struct RetryFacts
{
    milliseconds outage{0};
    Refusal refusal = Refusal::None;
    int brokenPlays = 0;
    std::optional<milliseconds> retryAfter;
    double spread = 0;
};
milliseconds retryPause(const RetryFacts &facts);

// A Retry-After field's value: delta seconds, or an HTTP date counted from
// `now` (the server's own Date where it sent one, so that a clock that does
// not agree with it does not matter); 0 for a date that has passed, nothing
// for what is neither.
std::optional<milliseconds> retryAfterOf(std::string_view value, std::chrono::system_clock::time_point now);

// An HTTP date in any of the three forms a recipient must read (the IMF
// fixed date, RFC 850's and asctime's); nothing for anything else.
std::optional<std::chrono::system_clock::time_point> httpDateOf(std::string_view value);

// The pause before the next attempt while the desktop's sound server cannot
// be reached.
milliseconds soundOutputRetryDelay();

// Whether the watchdog, which looks twice a second, saw the process or the
// machine stopped in between: `sinceLastLook` counts suspended time too.
bool hasSlept(milliseconds sinceLastLook);

// How long a connection may go without delivering decoded audio before it is
// given up and retried.
milliseconds stallLimit(bool receivedAudio);
bool isStalled(bool receivedAudio, milliseconds sinceLastAudio);

// The decoded-audio queue in front of the sound output, and when the pipeline
// runs or waits for it.
// The widest decoded audio the engine plays: the sound output's own limits
// (a stream beyond them fails as not playable), and the widest sample a
// decoder hands on (64-bit float).
constexpr int maxDecodedRate = 192000;
constexpr int maxDecodedChannels = 8;
constexpr int maxDecodedSampleBytes = 8;

struct QueueLimits
{
    std::uint64_t maxTimeNs;
    std::uint64_t maxBytes;   // maxTime of the widest decoded audio

    double startWatermark;    // fraction of maxTime queued before the first sound
    double rebufferWatermark; // fraction of maxTime queued before playing on after running dry
    double lowWatermark;      // fraction of maxTime below which the queue counts as empty
};
QueueLimits decodedQueueLimits();

enum class BufferingAction {
    Play,  // enough audio is queued: run the pipeline
    Pause, // the sound output has run dry: hold the pipeline until the queue refills
    Keep,  // leave the pipeline as it is
};
// `percent` is what the queue last reported against its high watermark (100
// once reached, below 100 only after it ran empty); `running` whether the
// pipeline is asked to play; `sinceLastAudio` how long no decoded audio came.
BufferingAction bufferingAction(int percent, bool running, milliseconds sinceLastAudio);

// The margin of decoded audio kept in front of the sound output against a
// network that stops and then rushes, and how far behind the station the
// listener may fall.
struct Margin
{
    milliseconds target;    // grown to while playing, by playing slightly slower
    milliseconds upper;     // above it, played slightly faster back towards the target
    milliseconds hardLimit; // above it, whole seconds are dropped at a quiet point
};
Margin margin();

// What the tempo (1.0: as the station sends) is chosen from: the decoded
// audio queued now and what the sound output still holds besides, together
// the margin; how much the margin grew over the last second (nothing until
// a second has been seen); and the tempo playing now.
struct TempoFacts
{
    milliseconds queued{0};
    milliseconds inOutput{0};
    std::optional<milliseconds> grownLastSecond;
    double tempo = 1.0;
};
double tempoFor(const TempoFacts &facts);

// The stretcher's stride, search window and crossfade (scaletempo's): what
// it takes in before its first sound is their sum. It starts on short ones,
// and takes longer ones, which sound better on music and cost less, once the
// margin holds stretcherSettledFrom().
struct Stretcher
{
    milliseconds stride;
    milliseconds search;
    milliseconds overlap;
};
Stretcher stretcherStarting();
Stretcher stretcherSettled();
milliseconds stretcherSettledFrom();

// How much to drop at the next quiet point: whole seconds down towards the
// target once the margin is past the hard limit; 0 below it.
milliseconds excessToDrop(milliseconds margin);

// The longest the queue waits past the hard limit for a quiet point before
// it drops anyway, and what counts as quiet: a block's mean square against
// the mean of the blocks before it, or below an absolute floor.
struct QuietPoint
{
    milliseconds wait;
    double belowMean;     // fraction of the running mean square
    double absoluteFloor; // mean square, full scale = 1
};
QuietPoint quietPoint();

// How many redirects one attempt follows.
int maxRedirects();

// How many bytes of a new connection type finding sees at once.
std::size_t typeFindBytes();

// The most digital silence dropped from the start of a connection: the
// decoder's stand-in for frames that cannot be decoded after joining mid-stream.
milliseconds leadInSilenceLimit();

// When the decoder hands on its audio in longer blocks: once the margin (the
// queue and what the sound output holds) is `whenHeld`, blocks of at least
// `length` instead of one per coded frame.
struct DecodedBlocks
{
    milliseconds whenHeld;
    milliseconds length;
};
DecodedBlocks decodedBlocks();

} // namespace media::policy
