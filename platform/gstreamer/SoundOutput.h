#pragma once

#include "platform/gstreamer/GstHandles.h"

#include <functional>
#include <memory>

namespace gstbase {

// Who one of the program's streams is to the desktop's sound server. Both
// PulseAudio (module-stream-restore) and PipeWire (WirePlumber) remember
// volume and mute per stream, keyed by these properties; a stream of its own
// keeps what the listener or another stream did from following it into the
// next run.
struct StreamIdentity
{
    // WirePlumber's key, as no media role is given; PulseAudio's
    // (module-stream-restore.id) is made from it.
    const char *applicationId;
};

// The station's stream, and the program's own sounds (the jingle).
extern const StreamIdentity stationStream;
extern const StreamIdentity programSounds;

// The sink a stream plays through: the desktop's sound server (pulsesink,
// which PipeWire serves too) under `identity`, or GStreamer's automatic
// choice when that is missing. Null when neither can be made. The stream is
// never tied to a device, so it follows the server's default output.
gsthandles::ElementPtr makeSoundOutput(const StreamIdentity &identity);

// Whether makeSoundOutput() can make anything at all.
bool hasSoundOutput();

} // namespace gstbase

namespace gstbase {

class BusWatch;
class PipelineWorker;

// Finds out whether a stream could be opened at the sound server now, by
// opening one under `identity` on `worker`'s thread and closing it again: a
// local round trip, for waiting on a sound server without asking anything of
// anyone else meanwhile. `done` is called once on the user-interface thread;
// the check may be destroyed inside it.
class SoundOutputCheck
{
public:
    SoundOutputCheck(const StreamIdentity &identity, PipelineWorker &worker, std::function<void(bool opened)> done);
    ~SoundOutputCheck();
    SoundOutputCheck(const SoundOutputCheck &) = delete;
    SoundOutputCheck &operator=(const SoundOutputCheck &) = delete;

private:
    PipelineWorker &m_worker;
    gsthandles::ElementPtr m_pipeline;
    std::unique_ptr<BusWatch> m_bus;
    std::function<void(bool)> m_done;
};

} // namespace gstbase
