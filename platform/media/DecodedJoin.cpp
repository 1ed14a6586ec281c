#include "platform/media/DecodedJoin.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace media {

namespace {

// The coarse search looks at the audio thinned to about this rate: enough
// for the band most programmes carry their energy in, and a fifth of the
// work of the full rate or less. The full rate then places the window to
// the frame.
constexpr int coarseRate = 8000;

// Box-averages `factor` samples into one: a crude low-pass, which is all
// the coarse search needs, as both sides are thinned alike.
std::vector<float> thinned(std::span<const float> mono, std::size_t factor)
{
    std::vector<float> out(mono.size() / factor);
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (std::size_t k = 0; k < factor; ++k)
            sum += mono[i * factor + k];
        out[i] = sum / float(factor);
    }
    return out;
}

// Running sums of squares, so each position's energy is one subtraction.
std::vector<double> squareSums(std::span<const float> signal)
{
    std::vector<double> sums(signal.size() + 1, 0.0);
    for (std::size_t i = 0; i < signal.size(); ++i)
        sums[i + 1] = sums[i] + double(signal[i]) * signal[i];
    return sums;
}

double energy(std::span<const float> signal)
{
    double sum = 0;
    for (float sample : signal)
        sum += double(sample) * sample;
    return sum;
}

// Normalised correlation of `window` with `signal` at `position`.
double correlationAt(std::span<const float> signal, const std::vector<double> &sums, std::span<const float> window,
                     double windowEnergy, std::size_t position)
{
    double dot = 0;
    for (std::size_t i = 0; i < window.size(); ++i)
        dot += double(signal[position + i]) * window[i];
    const double signalEnergy = sums[position + window.size()] - sums[position];
    if (signalEnergy <= 0 || windowEnergy <= 0)
        return 0;
    return dot / std::sqrt(signalEnergy * windowEnergy);
}

} // namespace

DecodedJoin::DecodedJoin(int rate, int channels, const Settings &settings)
    : m_rate(rate), m_channels(channels), m_settings(settings)
{
    m_history.assign(frames(settings.history), 0.0f);
    m_tail.assign(frames(settings.crossfade) * std::size_t(channels), 0.0f);
}

std::size_t DecodedJoin::frames(std::chrono::microseconds duration) const
{
    return std::size_t(std::max<std::int64_t>(0, duration.count()) * m_rate / 1'000'000);
}

void DecodedJoin::remember(std::span<const float> block)
{
    const std::size_t count = block.size() / std::size_t(m_channels);
    const std::size_t capacity = m_history.size();
    if (capacity > 0) {
        // This runs for every block the station plays: one division per
        // block, not per frame.
        std::size_t at = (m_historyStart + m_historyFrames) % capacity;
        const float scale = 1.0f / float(m_channels);
        for (std::size_t f = 0; f < count; ++f) {
            float sum = 0;
            for (int c = 0; c < m_channels; ++c)
                sum += block[f * std::size_t(m_channels) + std::size_t(c)];
            m_history[at] = sum * scale;
            if (++at == capacity)
                at = 0;
        }
        if (m_historyFrames + count >= capacity) {
            m_historyFrames = capacity;
            m_historyStart = at;
        } else {
            m_historyFrames += count;
        }
    }
    const std::size_t tailCapacity = m_tail.size() / std::size_t(m_channels);
    if (count >= tailCapacity) {
        std::copy(block.end() - std::ptrdiff_t(m_tail.size()), block.end(), m_tail.begin());
        m_tailFrames = tailCapacity;
    } else {
        const std::size_t keep = std::min(m_tailFrames, tailCapacity - count);
        const std::size_t width = std::size_t(m_channels);
        std::copy(m_tail.begin() + std::ptrdiff_t((m_tailFrames - keep) * width),
                  m_tail.begin() + std::ptrdiff_t(m_tailFrames * width), m_tail.begin());
        std::copy(block.begin(), block.end(), m_tail.begin() + std::ptrdiff_t(keep * width));
        m_tailFrames = keep + count;
    }
}

DecodedJoin::Outcome DecodedJoin::breakHere(std::chrono::microseconds gap, std::int64_t)
{
    Outcome outcome;
    if (m_state == State::Holding)
        outcome = decide();
    // A break in the middle of dropping a repeat: the new connection
    // repeats from its own burst, and the rest of the old one's does not
    // come any more.
    m_toDrop = 0;
    // With nothing passed on yet in this form (the first audio, or a new
    // connection in another format), there is nothing to join to.
    m_state = m_historyFrames > 0 ? State::Holding : State::Passing;
    m_held.clear();
    m_gap = gap;
    m_firstNewUs = -1;
    m_lastNewUs = -1;
    m_lead = 0;
    return outcome;
}

DecodedJoin::Outcome DecodedJoin::take(std::span<const float> block, std::int64_t nowUs, bool hurry)
{
    const std::size_t count = block.size() / std::size_t(m_channels);
    switch (m_state) {
    case State::Passing:
        remember(block);
        return {};
    case State::Dropping: {
        Outcome outcome;
        outcome.kind = Outcome::Replace;
        const std::size_t dropped = std::min(m_toDrop, count);
        m_toDrop -= dropped;
        outcome.droppedFrames = dropped;
        if (m_toDrop == 0) {
            m_state = State::Passing;
            outcome.audio = block.subspan(dropped * std::size_t(m_channels));
            remember(outcome.audio);
        }
        return outcome;
    }
    case State::Holding:
        break;
    }
    if (m_firstNewUs < 0) {
        m_firstNewUs = nowUs;
        m_leadGrewUs = nowUs;
    }
    m_lastNewUs = nowUs;
    m_held.insert(m_held.end(), block.begin(), block.end());
    const std::size_t held = m_held.size() / std::size_t(m_channels);
    // The burst is in once the new audio stops gaining on the clock: then
    // each block brings as much audio as the time it took.
    const std::int64_t lead = std::int64_t(held) * 1'000'000 / m_rate - (nowUs - m_firstNewUs);
    if (lead > m_lead + std::chrono::microseconds(m_settings.leadJitter).count()) {
        m_lead = lead;
        m_leadGrewUs = nowUs;
    }
    const bool settled = held >= frames(m_settings.window)
                         && nowUs - m_leadGrewUs >= std::chrono::microseconds(m_settings.settle).count();
    if (!settled && !hurry && held < m_history.size()) {
        Outcome outcome;
        outcome.kind = Outcome::Hold;
        return outcome;
    }
    return decide();
}

DecodedJoin::Outcome DecodedJoin::decide()
{
    const std::size_t held = m_held.size() / std::size_t(m_channels);
    m_verdict = {};
    // How far the new audio came in ahead of real time: the burst.
    const auto elapsed = std::chrono::microseconds(m_lastNewUs - m_firstNewUs);
    const auto heldDuration = std::chrono::microseconds(std::int64_t(held) * 1'000'000 / m_rate);
    const std::int64_t expected = std::int64_t(frames(heldDuration)) - std::int64_t(frames(elapsed))
                                  - std::int64_t(frames(m_gap));
    const std::int64_t tolerance = std::int64_t(frames(m_settings.tolerance));
    const std::int64_t minimumWindow = std::int64_t(frames(m_settings.minimumWindow));
    // Repeats of fewer frames than the window are looked for with a
    // shorter window, down to the minimum.
    const std::int64_t lowest = std::max(expected - tolerance, minimumWindow);
    const std::int64_t highest = std::min(expected + tolerance, std::int64_t(m_historyFrames));
    const std::size_t windowFrames
        = std::size_t(std::min({std::int64_t(held), std::int64_t(frames(m_settings.window)), lowest}));
    if (lowest > highest || std::int64_t(windowFrames) < minimumWindow)
        return release(0, true);

    // The history as one run, oldest first.
    std::vector<float> history(m_historyFrames);
    for (std::size_t i = 0; i < m_historyFrames; ++i)
        history[i] = m_history[(m_historyStart + i) % m_history.size()];
    std::vector<float> window(windowFrames);
    for (std::size_t f = 0; f < windowFrames; ++f) {
        float sum = 0;
        for (int c = 0; c < m_channels; ++c)
            sum += m_held[f * std::size_t(m_channels) + std::size_t(c)];
        window[f] = sum / float(m_channels);
    }

    // A repeat of r frames puts the window at history position size - r.
    const std::size_t firstPosition = m_historyFrames - std::size_t(highest);
    const std::size_t lastPosition = m_historyFrames - std::size_t(lowest);
    const std::size_t factor = std::size_t(std::max(1, m_rate / coarseRate));

    const std::vector<float> coarseHistory = thinned(history, factor);
    const std::vector<float> coarseWindow = thinned(window, factor);
    const std::vector<double> coarseSums = squareSums(coarseHistory);
    const double coarseWindowEnergy = energy(coarseWindow);
    const std::vector<double> sums = squareSums(history);
    const double windowEnergy = energy(window);
    // Silence matches nothing: it would be found anywhere.
    if (windowEnergy <= 1e-6 * double(windowFrames))
        return release(0, true);

    // The coarse search keeps its best few peaks; each is placed to the
    // frame around it, and the best placed one is taken.
    constexpr std::size_t peaks = 3;
    std::vector<std::pair<double, std::size_t>> best;
    const std::size_t coarseFirst = firstPosition / factor;
    const std::size_t coarseLast
        = std::min(lastPosition / factor, coarseHistory.size() - std::min(coarseHistory.size(), coarseWindow.size()));
    for (std::size_t p = coarseFirst; p <= coarseLast && !coarseWindow.empty(); ++p) {
        const double r = correlationAt(coarseHistory, coarseSums, coarseWindow, coarseWindowEnergy, p);
        best.emplace_back(r, p);
        std::push_heap(best.begin(), best.end(), std::greater<>());
        if (best.size() > peaks) {
            std::pop_heap(best.begin(), best.end(), std::greater<>());
            best.pop_back();
        }
    }
    double found = -1;
    std::size_t foundAt = 0;
    for (const auto &[coarse, p] : best) {
        const std::size_t from = p * factor > factor ? p * factor - factor : 0;
        const std::size_t to = std::min(p * factor + factor, lastPosition);
        for (std::size_t position = std::max(from, firstPosition); position <= to; ++position) {
            const double r = correlationAt(history, sums, window, windowEnergy, position);
            if (r > found) {
                found = r;
                foundAt = position;
            }
        }
    }
    m_verdict.correlation = std::max(0.0, found);
    if (found < m_settings.minimumCorrelation)
        return release(0, true);

    const std::size_t repeated = m_historyFrames - foundAt;
    m_verdict.found = true;
    m_verdict.repeatedFrames = repeated;
    if (repeated <= held)
        return release(repeated, false);
    m_toDrop = repeated - held;
    m_held.clear();
    m_state = State::Dropping;
    Outcome outcome;
    outcome.kind = Outcome::Replace;
    outcome.droppedFrames = held;
    return outcome;
}

DecodedJoin::Outcome DecodedJoin::release(std::size_t from, bool crossfade)
{
    const std::size_t width = std::size_t(m_channels);
    m_out.assign(m_held.begin() + std::ptrdiff_t(from * width), m_held.end());
    m_held.clear();
    const std::size_t outFrames = m_out.size() / width;
    if (crossfade) {
        // The old audio's last frames, backwards, fade out as the new audio
        // fades in: the first frame heard is the old audio's last one.
        const std::size_t length = std::min(m_tailFrames, outFrames);
        for (std::size_t f = 0; f < length; ++f) {
            const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (double(f) + 0.5) / double(length));
            const std::size_t mirrored = m_tailFrames - 1 - f;
            for (std::size_t c = 0; c < width; ++c) {
                float &sample = m_out[f * width + c];
                sample = float(gain * sample + (1.0 - gain) * m_tail[mirrored * width + c]);
            }
        }
    }
    remember(m_out);
    m_state = State::Passing;
    Outcome outcome;
    outcome.kind = Outcome::Replace;
    outcome.audio = m_out;
    outcome.droppedFrames = from;
    return outcome;
}

} // namespace media
