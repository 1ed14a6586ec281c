#pragma once

#include "platform/gstreamer/GstHandles.h"

#include <chrono>
#include <functional>
#include <memory>

namespace soundserver {
struct StreamIdentity;
}

namespace gstbase {

// The widest audio the output takes, which is what sound cards play; a
// stream beyond it is not played.
constexpr int maxOutputRate = 192000;
constexpr int maxOutputChannels = 8;

// The end of a pipeline that plays through a stream of the program's own at
// the desktop's sound server: an appsink, and the stream that takes its audio
// as soon as it comes. What the sound server reports going wrong is posted
// as an error from the appsink, as a sink's own error would be.
class ServerOutput
{
public:
    // Adds the appsink to `pipeline` before the stream connects, so that
    // even a failure at once is posted on the pipeline's bus. `drained` is
    // called once the pipeline's end of stream has been played to the end,
    // on a thread of the sound server connection's.
    static std::shared_ptr<ServerOutput> make(GstElement *pipeline, const soundserver::StreamIdentity &identity,
                                              std::function<void()> drained = {});
    ~ServerOutput();

    ServerOutput(const ServerOutput &) = delete;
    ServerOutput &operator=(const ServerOutput &) = delete;

    // The appsink, in the pipeline, to link to.
    GstElement *element() const;

    // Scales what is heard from now on, what the server already holds
    // included (1: as it comes). Any thread.
    void setGain(double gain);

    // Audio handed to the output and not heard yet: waiting in the appsink
    // and held by the sound server. Any thread.
    std::chrono::milliseconds held() const;

private:
    ServerOutput();
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace gstbase
