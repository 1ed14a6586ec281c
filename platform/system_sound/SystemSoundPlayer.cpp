#include "platform/system_sound/SystemSoundPlayer.h"

#include "platform/Error.h"
#include "platform/gstreamer/BusWatch.h"
#include "platform/gstreamer/GStreamer.h"
#include "platform/gstreamer/PipelineWorker.h"
#include "platform/gstreamer/ServerOutput.h"
#include "platform/sound_server/ServerStream.h"

#include <gst/app/gstappsrc.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

#include <string>

Q_LOGGING_CATEGORY(lcSystemSound, "rj.system_sound", QtWarningMsg)

namespace system_sound {

namespace {

// Runs on a streaming thread (pad-added): it links
// the new pad to the next element's sink and touches nothing else.
void linkToNext(GstElement *, GstPad *pad, gpointer next)
{
    gsthandles::PadPtr sink(gst_element_get_static_pad(GST_ELEMENT(next), "sink"));
    if (sink && !gst_pad_is_linked(sink.get()))
        gst_pad_link(pad, sink.get());
}

void unrefClosureData(gpointer data, GClosure *)
{
    gst_object_unref(data);
}

void connectPadAdded(GstElement *element, GstElement *next)
{
    // The handler holds its own reference to the next element, dropped with the signal.
    g_signal_connect_data(element, "pad-added", G_CALLBACK(linkToNext), gst_object_ref(next),
                          unrefClosureData, GConnectFlags(0));
}

// The system sound's own worker: a sound never waits behind a stream.
gstbase::PipelineWorker &worker()
{
    static gstbase::PipelineWorker *const instance = new gstbase::PipelineWorker;
    return *instance;
}

} // namespace

SystemSoundPlayer::SystemSoundPlayer() : m_stateChanges(worker())
{
    gstbase::initialise();
    for (const char *name : {"appsrc", "wavparse", "decodebin", "audioconvert", "audioresample", "appsink"}) {
        if (!gstbase::hasElement(name))
            throw platform::Error(std::string("The sound system lacks the element ") + name);
    }
}

SystemSoundPlayer::~SystemSoundPlayer()
{
    stop();
}

gsthandles::ElementPtr SystemSoundPlayer::buildPipeline(const void *image, std::size_t size)
{
    gsthandles::ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("system-sound"))));
    gsthandles::ElementPtr source = gsthandles::makeElement("appsrc");
    gsthandles::ElementPtr parser = gsthandles::makeElement("wavparse");
    gsthandles::ElementPtr decoder = gsthandles::makeElement("decodebin");
    gsthandles::ElementPtr convert = gsthandles::makeElement("audioconvert");
    gsthandles::ElementPtr resample = gsthandles::makeElement("audioresample");
    // The sound has ended once the server has played it all: the pipeline's
    // own end comes as soon as the last block is handed over.
    std::weak_ptr<const int> sound = m_sound = std::make_shared<const int>(0);
    m_output = gstbase::ServerOutput::make(pipeline.get(), soundserver::programSounds, [this, sound] {
        // On the sound server connection's thread.
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, [this, sound] {
                if (!sound.expired())
                    stop();
            }, Qt::QueuedConnection);
    });
    if (!source || !parser || !decoder || !convert || !resample || !m_output)
        return nullptr;
    GstElement *sink = m_output->element();

    GstCaps *caps = gst_caps_new_empty_simple("audio/x-wav");
    g_object_set(source.get(), "caps", caps, "format", GST_FORMAT_BYTES, "stream-type",
                 GST_APP_STREAM_TYPE_STREAM, "size", static_cast<gint64>(size), nullptr);
    gst_caps_unref(caps);

    for (GstElement *element : {source.get(), parser.get(), decoder.get(), convert.get(), resample.get()})
        gst_bin_add(GST_BIN(pipeline.get()), element); // the bin takes a reference of its own
    if (!gst_element_link(source.get(), parser.get())
        || !gst_element_link_many(convert.get(), resample.get(), sink, nullptr))
        return nullptr;
    // decodebin makes its source pad once it knows the stream; wavparse has
    // had a fixed one for years, but older versions also added it late.
    if (!gst_element_link(parser.get(), decoder.get()))
        connectPadAdded(parser.get(), decoder.get());
    connectPadAdded(decoder.get(), convert.get());

    // The pipeline stops on the worker thread, after the caller may already
    // have let go of its memory: it plays from a copy of its own (a few
    // hundred kilobytes, freed with the pipeline). Exactly `size` bytes, so
    // no header can make the parser read beyond them.
    GstBuffer *buffer = gst_buffer_new_memdup(image, size);
    if (gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer) != GST_FLOW_OK
        || gst_app_src_end_of_stream(GST_APP_SRC(source.get())) != GST_FLOW_OK)
        return nullptr;
    return pipeline;
}

bool SystemSoundPlayer::play(const void *image, std::size_t size)
{
    stop();

    gsthandles::ElementPtr pipeline = buildPipeline(image, size);
    if (!pipeline) {
        stop();
        qCWarning(lcSystemSound) << "could not build the sound pipeline";
        return false;
    }
    // Without an application object there is no event loop to watch the bus
    // with; the pipeline then goes at the next call or when the player goes.
    if (QCoreApplication::instance())
        m_bus = std::make_unique<gstbase::BusWatch>(pipeline.get(), GST_MESSAGE_ERROR,
                                                    [this](GstMessage *message) { onMessage(message); });
    m_pipeline = std::move(pipeline);
    m_stateChanges.setState(gsthandles::refElement(m_pipeline.get()), GST_STATE_PLAYING);
    return true;
}

void SystemSoundPlayer::stop()
{
    m_sound.reset();
    m_output.reset();
    m_bus.reset();
    if (m_pipeline)
        m_stateChanges.setState(std::move(m_pipeline), GST_STATE_NULL);
}

void SystemSoundPlayer::onMessage(GstMessage *message)
{
    // An image that cannot be decoded, or no sound server: the sound just ends.
    GError *rawError = nullptr;
    gchar *rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    gsthandles::ErrorPtr error(rawError);
    gsthandles::CharPtr debug(rawDebug);
    qCWarning(lcSystemSound) << "sound ended with an error:" << (error ? error->message : "")
                             << (debug ? debug.get() : "");
    stop(); // safe inside the watch's own handler
}

} // namespace system_sound
