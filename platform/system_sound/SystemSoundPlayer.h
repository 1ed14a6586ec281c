#pragma once

#include "platform/gstreamer/GstHandles.h"

#include <cstddef>
#include <memory>

namespace gstbase {
class BusWatch;
class PipelineWorker;
class ServerOutput;
} // namespace gstbase

namespace system_sound {

// Plays one WAVE image at a time through GStreamer:
// appsrc (one buffer holding the image, then end of stream) -> wavparse ->
// decodebin -> audioconvert -> audioresample -> appsink -> a stream of its own
// at the desktop's sound server.
//
// Used from the user-interface thread only, which never waits on the
// pipeline: its state changes are carried out by a worker thread, and the bus
// reports the end or an error back to the user-interface thread.
class SystemSoundPlayer
{
public:
    // Checks that GStreamer and every element the pipeline needs are there;
    // throws platform::Error when they are not.
    SystemSoundPlayer();
    ~SystemSoundPlayer();
    SystemSoundPlayer(const SystemSoundPlayer &) = delete;
    SystemSoundPlayer &operator=(const SystemSoundPlayer &) = delete;

    // Replaces what plays by the image; false when the pipeline cannot be built.
    bool play(const void *image, std::size_t size);
    // Silences what plays, if anything does.
    void stop();

private:
    gsthandles::ElementPtr buildPipeline(const void *image, std::size_t size);
    void onMessage(GstMessage *message);

    gstbase::PipelineWorker &m_stateChanges;
    // Teardown order, written once in stop(): stop reading the bus, then hand
    // the pipeline to the worker that sets it to NULL and drops it.
    gsthandles::ElementPtr m_pipeline;
    std::unique_ptr<gstbase::BusWatch> m_bus;
    std::shared_ptr<gstbase::ServerOutput> m_output;
    std::shared_ptr<const int> m_sound; // the sound playing now, for the server's word that it ended
};

} // namespace system_sound
