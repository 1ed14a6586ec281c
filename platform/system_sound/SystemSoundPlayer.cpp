#include "platform/system_sound/SystemSoundPlayer.h"

#include "platform/gstreamer/SoundOutput.h"
#include "platform/runtime/Error.h"

#include <gst/app/gstappsrc.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <string>

Q_LOGGING_CATEGORY(lcSystemSound, "rj.system_sound")

namespace system_sound {

namespace {

bool hasFactory(const char *name)
{
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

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

} // namespace

SystemSoundPlayer::SystemSoundPlayer()
{
    GError *rawError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &rawError)) {
        gsthandles::ErrorPtr error(rawError);
        throw runtime::Error(std::string("The sound system cannot be started: ")
                             + (error ? error->message : "unknown error"));
    }
    for (const char *name : {"appsrc", "wavparse", "decodebin", "audioconvert", "audioresample"}) {
        if (!hasFactory(name))
            throw runtime::Error(std::string("The sound system lacks the element ") + name);
    }
    if (!gstbase::hasSoundOutput())
        throw runtime::Error("The sound system has no audio output");
}

SystemSoundPlayer::~SystemSoundPlayer()
{
    stop();
}

gsthandles::ElementPtr SystemSoundPlayer::buildPipeline(const void *image, std::size_t size) const
{
    gsthandles::ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("system-sound"))));
    gsthandles::ElementPtr source = gsthandles::makeElement("appsrc");
    gsthandles::ElementPtr parser = gsthandles::makeElement("wavparse");
    gsthandles::ElementPtr decoder = gsthandles::makeElement("decodebin");
    gsthandles::ElementPtr convert = gsthandles::makeElement("audioconvert");
    gsthandles::ElementPtr resample = gsthandles::makeElement("audioresample");
    gsthandles::ElementPtr sink = gstbase::makeSoundOutput(gstbase::programSounds);
    if (!source || !parser || !decoder || !convert || !resample || !sink)
        return nullptr;

    GstCaps *caps = gst_caps_new_empty_simple("audio/x-wav");
    g_object_set(source.get(), "caps", caps, "format", GST_FORMAT_BYTES, "stream-type",
                 GST_APP_STREAM_TYPE_STREAM, "size", static_cast<gint64>(size), nullptr);
    gst_caps_unref(caps);

    for (GstElement *element :
         {source.get(), parser.get(), decoder.get(), convert.get(), resample.get(), sink.get()})
        gst_bin_add(GST_BIN(pipeline.get()), element); // the bin takes a reference of its own
    if (!gst_element_link(source.get(), parser.get())
        || !gst_element_link_many(convert.get(), resample.get(), sink.get(), nullptr))
        return nullptr;
    // decodebin makes its source pad once it knows the stream; wavparse has
    // had a fixed one for years, but older versions also added it late.
    if (!gst_element_link(parser.get(), decoder.get()))
        connectPadAdded(parser.get(), decoder.get());
    connectPadAdded(decoder.get(), convert.get());

    // The caller's memory is read in place, never copied or freed here: the
    // caller keeps it valid until the sound ends or is stopped. Wrapping
    // exactly `size` bytes means no header can make the parser read beyond them.
    GstBuffer *buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<void *>(image), size, 0, size, nullptr, nullptr);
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
        qCWarning(lcSystemSound) << "could not build the sound pipeline";
        return false;
    }
    gsthandles::BusPtr bus(gst_element_get_bus(pipeline.get()));

    // Starting returns at once (ASYNC): the sink prerolls on the streaming
    // thread. Only opening the output, a local round trip to the sound
    // server, happens before this call returns.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qCWarning(lcSystemSound) << "the sound output could not be opened";
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return false;
    }

    m_bus = std::move(bus);
    m_pipeline = std::move(pipeline);
    // Without an application object there is no event loop to watch the bus
    // with; the pipeline then goes at the next call or when the player goes.
    if (QCoreApplication::instance()) {
        GPollFD pollFd{};
        gst_bus_get_pollfd(m_bus.get(), &pollFd);
        m_notifier = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { onBusActivity(); });
    }
    return true;
}

void SystemSoundPlayer::stop()
{
    m_notifier.reset();
    stopPipeline();
    m_bus.reset();
}

void SystemSoundPlayer::stopPipeline()
{
    if (!m_pipeline)
        return;
    // This waits for the streaming threads to stop. They only decode a
    // memory image and wait on the sink, which going to NULL unblocks at
    // once, and the sink's closing is a local round trip to the sound server:
    // a few milliseconds on the user-interface thread, never a network wait.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    m_pipeline.reset();
}

void SystemSoundPlayer::onBusActivity()
{
    // Messages other than these are dropped as they are popped.
    const auto wanted = GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    while (m_bus) {
        gsthandles::MessagePtr message(gst_bus_timed_pop_filtered(m_bus.get(), 0, wanted));
        if (!message)
            return;
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
            // An image that cannot be decoded just ends the sound.
            GError *rawError = nullptr;
            gchar *rawDebug = nullptr;
            gst_message_parse_error(message.get(), &rawError, &rawDebug);
            gsthandles::ErrorPtr error(rawError);
            gsthandles::CharPtr debug(rawDebug);
            qCWarning(lcSystemSound) << "sound ended with an error:"
                                     << (error ? error->message : "") << (debug ? debug.get() : "");
        }
        // The notifier is inside its own signal here: it is switched off, not
        // deleted, and goes with the bus at the next call.
        m_notifier->setEnabled(false);
        stopPipeline();
        return;
    }
}

} // namespace system_sound
