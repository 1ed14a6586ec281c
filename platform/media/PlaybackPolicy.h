#pragma once

#include <chrono>
#include <cstdint>

// The engine's timing decisions, kept pure so they can be tested without a
// network. The reasoning for each number is next to it in PlaybackPolicy.cpp.
namespace media::policy {

using std::chrono::milliseconds;

// The pause before the next automatic attempt, after `failedAttempts`
// consecutive failures (1 for the first failure).
milliseconds retryDelay(int failedAttempts);

// How long a connection may go without delivering decoded audio before it is
// given up and retried.
milliseconds stallLimit(bool receivedAudio);
bool isStalled(bool receivedAudio, milliseconds sinceLastAudio);

// The decoded-audio queue in front of the sound output, and when the pipeline
// runs or waits for it.
struct QueueLimits
{
    std::uint64_t maxTimeNs;
    double highWatermark; // fraction of maxTime at which playback may start
    double lowWatermark;  // fraction of maxTime below which the queue counts as run dry
};
QueueLimits decodedQueueLimits();

enum class BufferingAction {
    Play,  // enough audio is queued: run the pipeline
    Pause, // the queue ran dry: hold the pipeline until it refills
    Keep,  // leave the pipeline as it is
};
// `percent` is what the queue reports against its high watermark;
// `running` whether the pipeline is currently asked to play.
BufferingAction bufferingAction(int percent, bool running);

} // namespace media::policy
