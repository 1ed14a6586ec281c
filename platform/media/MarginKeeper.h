#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>

namespace media {

class OutputFeed;

// The decoded audio waiting in `queue` (a queue2).
std::chrono::milliseconds queuedAudio(GstElement *queue);

// The margin against the network (see policy::margin), kept on the queue's
// streaming thread as each block of decoded audio leaves the queue for the
// stretcher (scaletempo): the tempo is chosen from what is queued and what
// the sound output still holds, and past the hard limit whole seconds are
// dropped at a quiet point.
class MarginKeeper
{
public:
    // Watches what enters `stretcher` from `queue`, on its way to the sound
    // output fed as `output` says (null when the audio is discarded); the
    // elements belong to a pipeline, which outlives the watch.
    static std::shared_ptr<MarginKeeper> attach(GstElement *queue, GstElement *stretcher,
                                                std::shared_ptr<const OutputFeed> output);
    virtual ~MarginKeeper() = default;

    // The tempo playing now (1.0: as the station sends), and what the sound
    // output held when a block last left the queue; read on any thread.
    virtual double tempo() const = 0;
    virtual std::chrono::milliseconds inOutput() const = 0;
};

} // namespace media
