#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>

namespace media {

// What the sound output (an audio sink that plays audio as it comes) is fed
// from the decoded queue, followed on the queue's streaming thread, which is
// the thread that feeds it: what the sound server still holds, and when its
// stream starts, and where each write lands in it.
//
// The sound server's stream opens paused, and pauses again while the queue
// refills after running dry; pulsesink would start it only once its whole
// buffer has been written. It is started as soon as the queue has nothing
// more to hand over, so the sound never waits for audio that has not
// arrived yet. While the server still holds audio, each write goes where
// the last one ended, so a server holding little is not sent silence.
class OutputFeed
{
public:
    // Watches what enters `sink` after leaving `queue` (a queue2); both
    // belong to a pipeline, which outlives the watch.
    static std::shared_ptr<OutputFeed> attach(GstElement *queue, GstElement *sink);
    virtual ~OutputFeed() = default;

    // What has been handed to the sound output and not played yet. On the
    // queue's streaming thread only.
    virtual std::chrono::milliseconds held() const = 0;

    // The stream has been paused: start it again once the queue has handed
    // over what it holds. Any thread.
    virtual void startWhenHandedOver() = 0;
};

} // namespace media
