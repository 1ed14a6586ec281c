#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>

namespace gstbase {
class ServerOutput;
}

namespace media {

// The margin against the network (see policy::margin), kept on the queue's
// streaming thread as each block of decoded audio leaves the queue for the
// stretcher (scaletempo): the tempo is chosen from what is queued and what
// the sound output still holds, and past the hard limit whole seconds are
// dropped at a quiet point.
class MarginKeeper
{
public:
    // Watches what enters `stretcher` from `queue`, on its way to `output`
    // (null when the audio is discarded); the elements belong to a pipeline,
    // which outlives the watch.
    static std::shared_ptr<MarginKeeper> attach(GstElement *queue, GstElement *stretcher,
                                                std::shared_ptr<const gstbase::ServerOutput> output);
    virtual ~MarginKeeper() = default;

    // The tempo playing now (1.0: as the station sends), and what the sound
    // output held when a block last left the queue; read on any thread.
    virtual double tempo() const = 0;
    virtual std::chrono::milliseconds inOutput() const = 0;
    // The decoded audio waiting in the queue now, and the whole margin: that
    // and what the output holds. Any thread.
    virtual std::chrono::milliseconds queued() const = 0;
    virtual std::chrono::milliseconds held() const = 0;
};

} // namespace media
