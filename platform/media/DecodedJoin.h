#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace media {

// Joins a new connection's decoded audio to what the old one left, where
// the bytes could not be joined (SplicedStream found no exact overlap): the
// station answered from another encoder, or re-encoded its burst.
//
// Such a burst still repeats audio the listener already has, only not byte
// for byte. The new audio is held until a window of it can be looked for in
// the last seconds passed on (the history). Where it is found, the new
// audio continues from the history's end: what it repeats is dropped.
// Where it is not, the new audio begins with a short crossfade from the old
// audio's last moments, played backwards, so the join is not a click: the
// backwards copy starts with the very sample the old audio ended on.
//
// The search is narrowed by the clock. A station that answers with a burst
// of B seconds, reached again after a gap of G seconds, repeats B - G
// seconds of what it sent before. B is how far the new audio came in ahead
// of real time, so it is known only once the burst is in: the decision
// waits a moment (`settle`) after the first new audio. Only positions
// within `tolerance` of what the clock says are tried. A programme that
// happens to sound the same elsewhere in the history (a repeated jingle, a
// test tone) is not taken for the overlap.
//
// Held audio is not heard, so a small margin (`hurry`) ends the wait: the
// decision is taken with what is held, and with less than `minimumWindow`
// of it there is nothing to look for.
//
// Works on interleaved float samples; pure, so the engine's tests can drive
// it with synthetic audio and clocks.
class DecodedJoin
{
public:
    struct Settings
    {
        std::chrono::milliseconds history;       // how much of the audio passed on is kept
        std::chrono::milliseconds window;        // the new audio looked for
        std::chrono::milliseconds minimumWindow; // below this, nothing is looked for
        std::chrono::milliseconds settle;        // the wait after a burst seems to be in
        std::chrono::milliseconds leadJitter;    // what the network's pace adds to or takes from the lead
        std::chrono::milliseconds tolerance;     // around the repeat the clock gives
        std::chrono::milliseconds crossfade;
        double minimumCorrelation;               // normalised, of the window where found
    };

    struct Outcome
    {
        enum Kind {
            Pass,    // the block goes on as it came
            Hold,    // nothing goes on yet
            Replace, // `audio` goes on instead of the block (it may be empty)
        } kind = Pass;
        std::span<const float> audio;
        // Frames of new audio taken out in this call, as repeats.
        std::size_t droppedFrames = 0;
    };

    // What the last break's join came to, for the log and the tests.
    struct Verdict
    {
        bool found = false;
        std::size_t repeatedFrames = 0; // dropped in all, when found
        double correlation = 0;
    };

    DecodedJoin(int rate, int channels, const Settings &settings);

    // What follows is a new connection's audio; the station was not heard
    // from for `gap` in between. A break while the last one is still
    // undecided decides that one first (see take's `hurry`).
    Outcome breakHere(std::chrono::microseconds gap, std::int64_t nowUs);

    // The next block of audio, `nowUs` being when it came (any monotonic
    // clock in microseconds). `hurry`: what is still to be heard besides
    // the held audio is too little to wait any longer.
    Outcome take(std::span<const float> block, std::int64_t nowUs, bool hurry);

    bool undecided() const { return m_state == State::Holding; }
    const Verdict &lastVerdict() const { return m_verdict; }
    int rate() const { return m_rate; }
    int channels() const { return m_channels; }

private:
    enum class State { Passing, Holding, Dropping };

    std::size_t frames(std::chrono::microseconds duration) const;
    void remember(std::span<const float> block);
    Outcome decide();
    Outcome release(std::size_t from, bool crossfade);
    std::ptrdiff_t findWindow(std::size_t windowFrames, double &correlation) const;

    int m_rate;
    int m_channels;
    Settings m_settings;
    State m_state = State::Passing;
    // Mono, oldest first, at most history's frames.
    std::vector<float> m_history;
    std::size_t m_historyStart = 0; // ring: where the oldest frame is
    std::size_t m_historyFrames = 0;
    // The last crossfade's frames passed on, interleaved.
    std::vector<float> m_tail;
    std::size_t m_tailFrames = 0;

    // The break being decided.
    std::vector<float> m_held; // interleaved
    std::chrono::microseconds m_gap{0};
    std::int64_t m_firstNewUs = -1;
    std::int64_t m_lastNewUs = -1;
    std::int64_t m_leadGrewUs = -1;
    std::int64_t m_lead = 0; // us
    std::size_t m_toDrop = 0;
    std::vector<float> m_out;
    Verdict m_verdict;
};

} // namespace media
