#pragma once

#include "platform/gstreamer/GstHandles.h"

#include <cstddef>
#include <memory>

class QSocketNotifier;

namespace system_sound {

// Plays one WAVE image from the caller's memory at a time through GStreamer:
// appsrc (one buffer wrapping the image, then end of stream) -> wavparse ->
// decodebin -> audioconvert -> audioresample -> the desktop's sound server.
//
// Used from the user-interface thread only. Nothing here waits for the
// pipeline to change state: playing is asked for, and the bus reports the end
// or an error, which a QSocketNotifier on the bus's poll descriptor brings to
// that thread whatever event dispatcher Qt uses.
class SystemSoundPlayer
{
public:
    // Checks that GStreamer and every element the pipeline needs are there;
    // throws runtime::Error when they are not.
    SystemSoundPlayer();
    ~SystemSoundPlayer();
    SystemSoundPlayer(const SystemSoundPlayer &) = delete;
    SystemSoundPlayer &operator=(const SystemSoundPlayer &) = delete;

    // Replaces what plays by the image; false when the pipeline cannot start.
    bool play(const void *image, std::size_t size);
    // Silences what plays, if anything does.
    void stop();

private:
    gsthandles::ElementPtr buildPipeline(const void *image, std::size_t size) const;
    void onBusActivity();
    void stopPipeline();

    // Declared so that destruction runs the teardown order backwards from the
    // last member: notifier first, then the pipeline (the destructor sets it
    // to NULL before it goes), then the bus whose descriptor the notifier watched.
    gsthandles::BusPtr m_bus;
    gsthandles::ElementPtr m_pipeline;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace system_sound
