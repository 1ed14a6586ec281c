#include "platform/gstreamer/SoundOutput.h"

#include "platform/gstreamer/BusWatch.h"
#include "platform/gstreamer/GStreamer.h"
#include "platform/gstreamer/PipelineWorker.h"

#include <QTimer>

#include <string>
#include <utility>

namespace gstbase {

// No media role: WirePlumber keys a stream by its role before anything else,
// so a role would share remembered volume and mute with every other
// program's stream of that role (the desktop's "system sounds" level for an
// event). The application id comes next in its order, hence one per stream.
const StreamIdentity stationStream{"ba.radiojutrozor.RadioJutrozorPro"};
const StreamIdentity programSounds{"ba.radiojutrozor.RadioJutrozorPro.Jingle"};

bool hasSoundOutput()
{
    return hasElement("pulsesink") || hasElement("autoaudiosink");
}

gsthandles::ElementPtr makeSoundOutput(const StreamIdentity &identity)
{
    gsthandles::ElementPtr sink = gsthandles::makeElement("pulsesink");
    if (!sink)
        return gsthandles::makeElement("autoaudiosink");
    const std::string restoreId = std::string("sink-input-by-application-id:") + identity.applicationId;
    gsthandles::StructurePtr properties(gst_structure_new(
        "stream-properties", "application.name", G_TYPE_STRING, "Radio Jutrozor", "application.id", G_TYPE_STRING,
        identity.applicationId, "application.icon_name", G_TYPE_STRING, "ba.radiojutrozor.RadioJutrozorPro",
        "module-stream-restore.id", G_TYPE_STRING, restoreId.c_str(), nullptr));
    // A volume and mute given when the stream is made are the stream's own:
    // PulseAudio then restores neither. The program's volume and mute are
    // applied in front of the sink and never reach the server, so nothing
    // the listener does with the Sound button is remembered there.
    g_object_set(sink.get(), "stream-properties", properties.get(), "volume", 1.0, "mute", FALSE, nullptr);
    return sink;
}

SoundOutputCheck::SoundOutputCheck(const StreamIdentity &identity, PipelineWorker &worker,
                                   std::function<void(bool opened)> done)
    : m_worker(worker), m_done(std::move(done))
{
    m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("sound-output-check"))));
    gsthandles::ElementPtr sink = makeSoundOutput(identity);
    if (!sink || !gst_bin_add(GST_BIN(m_pipeline.get()), sink.get())) {
        QTimer::singleShot(0, [done = m_done] { done(false); });
        return;
    }
    // The sink opens its stream on the way to READY and posts an error when
    // it cannot; the pipeline reaching READY means it could.
    m_bus = std::make_unique<BusWatch>(
        m_pipeline.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_STATE_CHANGED), [this](GstMessage *message) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED
                && GST_MESSAGE_SRC(message) != GST_OBJECT(m_pipeline.get()))
                return;
            if (std::function<void(bool)> done = std::exchange(m_done, nullptr))
                done(GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED); // may destroy this check
        });
    m_worker.setState(gsthandles::refElement(m_pipeline.get()), GST_STATE_READY);
}

SoundOutputCheck::~SoundOutputCheck()
{
    m_bus.reset();
    m_worker.setState(std::move(m_pipeline), GST_STATE_NULL);
}

} // namespace gstbase
