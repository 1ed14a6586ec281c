#include "platform/media/StreamConnection.h"

#include "platform/media/IcyMetadataReader.h"
#include "platform/media/PipelineWorker.h"
#include "platform/media/PlaybackPolicy.h"
#include "platform/media/TitleText.h"
#include "platform/runtime/Error.h"

#include <QSocketNotifier>

#include <atomic>

namespace media {

using namespace gsthandles;

// What the streaming threads record for the user-interface thread.
struct StreamProbe
{
    explicit StreamProbe(GstElement *source)
        : source(source), reader([this](std::string_view block) { onMetadataBlock(block); })
    {
    }

    // Runs on the source's streaming thread (called from the reader).
    void onMetadataBlock(std::string_view block)
    {
        const auto title = streamTitleOf(block);
        // Stations repeat the same block every interval; only a change is news.
        if (!title || *title == lastTitle)
            return;
        lastTitle = *title;
        GBytes *bytes = g_bytes_new(lastTitle.data(), lastTitle.size());
        GstStructure *s = gst_structure_new("rj-icy-title", "raw", G_TYPE_BYTES, bytes, nullptr);
        g_bytes_unref(bytes);
        gst_element_post_message(source, gst_message_new_application(GST_OBJECT(source), s));
    }

    GstElement *source; // the pipeline outlives the pad probes that use this
    std::atomic<gint64> lastAudioUs{0};
    std::atomic<bool> icyMetadata{false};
    IcyMetadataReader reader; // source streaming thread only
    std::string lastTitle;    // source streaming thread only
};

namespace {

using ProbeRef = std::shared_ptr<StreamProbe>;

void dropProbeRef(gpointer data)
{
    delete static_cast<ProbeRef *>(data);
}

// Runs on the source's streaming thread: follows the raw ICY stream for its
// metadata, leaving the data itself to icydemux.
GstPadProbeReturn onSourceData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    StreamProbe &probe = **static_cast<ProbeRef *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            int interval = 0;
            const GstStructure *s = gst_caps_get_structure(caps, 0);
            if (s && gst_structure_has_name(s, "application/x-icy"))
                gst_structure_get_int(s, "metadata-interval", &interval);
            probe.reader.setInterval(interval > 0 ? std::size_t(interval) : 0);
            probe.icyMetadata = interval > 0;
        }
        return GST_PAD_PROBE_OK;
    }
    if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            probe.reader.feed(map.data, map.size);
            gst_buffer_unmap(buffer, &map);
        }
    }
    return GST_PAD_PROBE_OK;
}

// Runs on decodebin's streaming thread: decoded audio entering the queue is
// the engine's sign of life for the connection.
GstPadProbeReturn onDecodedAudio(GstPad *, GstPadProbeInfo *, gpointer data)
{
    (*static_cast<ProbeRef *>(data))->lastAudioUs = g_get_monotonic_time();
    return GST_PAD_PROBE_OK;
}

// Runs on a streaming thread when decodebin has found the stream's decoder.
// Linking the pad is all it does: it is what lets data reach the queue.
void onDecodedPad(GstElement *, GstPad *pad, gpointer queueElement)
{
    PadPtr sinkPad(gst_element_get_static_pad(GST_ELEMENT(queueElement), "sink"));
    if (gst_pad_is_linked(sinkPad.get()))
        return; // a second audio stream in one container: the first one plays
    CapsPtr caps(gst_pad_query_caps(pad, nullptr));
    const GstStructure *s = caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    if (s && g_str_has_prefix(gst_structure_get_name(s), "audio/"))
        gst_pad_link(pad, sinkPad.get());
}

ElementPtr required(const char *factory)
{
    ElementPtr element = makeElement(factory);
    if (!element)
        throw runtime::Error(std::string("GStreamer element missing: ") + factory);
    return element;
}

ElementPtr soundOutput(bool discardAudio)
{
    if (discardAudio) {
        ElementPtr sink = required("fakesink");
        g_object_set(sink.get(), "sync", TRUE, nullptr);
        return sink;
    }
    if (ElementPtr sink = makeElement("pulsesink"))
        return sink;
    return required("autoaudiosink");
}

} // namespace

StreamConnection::StreamConnection(const std::string &url, bool discardAudio, MessageHandler onMessage)
    : m_onMessage(std::move(onMessage)), m_alive(std::make_shared<bool>(true)), m_createdUs(g_get_monotonic_time())
{
    ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    ElementPtr source = required("souphttpsrc");
    ElementPtr decoder = required("decodebin");
    ElementPtr queue = required("queue2");
    ElementPtr convert = required("audioconvert");
    ElementPtr resample = required("audioresample");
    ElementPtr volume = required("volume");
    ElementPtr sink = soundOutput(discardAudio);

    // Retries and redirects: souphttpsrc's own retries would hide a failure
    // for several timeouts; the engine retries with its own policy instead.
    g_object_set(source.get(), "location", url.c_str(), "iradio-mode", TRUE, "retries", 0, "timeout", 10u,
                 "automatic-redirect", TRUE, nullptr);
    const policy::QueueLimits limits = policy::decodedQueueLimits();
    g_object_set(queue.get(), "use-buffering", TRUE, "max-size-time", guint64(limits.maxTimeNs), "max-size-bytes", 0u,
                 "max-size-buffers", 0u, "high-watermark", limits.highWatermark, "low-watermark",
                 limits.lowWatermark, nullptr);

    gst_bin_add_many(GST_BIN(pipeline.get()), source.get(), decoder.get(), queue.get(), convert.get(),
                     resample.get(), volume.get(), sink.get(), nullptr);
    if (!gst_element_link(source.get(), decoder.get())
        || !gst_element_link_many(queue.get(), convert.get(), resample.get(), volume.get(), sink.get(), nullptr))
        throw runtime::Error("the playback pipeline cannot be linked");
    g_signal_connect(decoder.get(), "pad-added", G_CALLBACK(onDecodedPad), queue.get());

    m_probe = std::make_shared<StreamProbe>(source.get());
    PadPtr sourcePad(gst_element_get_static_pad(source.get(), "src"));
    gst_pad_add_probe(sourcePad.get(),
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), onSourceData,
                      new ProbeRef(m_probe), dropProbeRef);
    PadPtr queuePad(gst_element_get_static_pad(queue.get(), "sink"));
    gst_pad_add_probe(queuePad.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecodedAudio, new ProbeRef(m_probe),
                      dropProbeRef);

    m_source = source.get();
    m_queue = queue.get();
    m_volume = volume.get();
    m_sink = sink.get();
    m_pipeline = std::move(pipeline);

    m_bus.reset(gst_element_get_bus(m_pipeline.get()));
    GPollFD pollFd;
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    m_notifier = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readBus(); });
}

StreamConnection::~StreamConnection()
{
    *m_alive = false;
    m_notifier->setEnabled(false);
    // Deleting a notifier from inside its own signal is not safe; the event
    // loop deletes it once the signal has returned.
    if (m_reading)
        m_notifier.release()->deleteLater();
    else
        m_notifier.reset();
    gst_bus_set_flushing(m_bus.get(), TRUE);
    m_bus.reset();
    PipelineWorker::instance().setState(std::move(m_pipeline), GST_STATE_NULL);
}

void StreamConnection::readBus()
{
    constexpr auto wanted = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_BUFFERING
                                           | GST_MESSAGE_STATE_CHANGED | GST_MESSAGE_TAG
                                           | GST_MESSAGE_APPLICATION | GST_MESSAGE_ELEMENT);
    const std::shared_ptr<bool> alive = m_alive;
    m_reading = true;
    // The handler may end this connection (a failure starts a retry): stop
    // reading as soon as it has.
    while (*alive) {
        MessagePtr message(gst_bus_timed_pop_filtered(m_bus.get(), 0, wanted));
        if (!message)
            break;
        m_onMessage(message.get());
    }
    if (*alive)
        m_reading = false;
}

void StreamConnection::run(bool play)
{
    m_running = play;
    PipelineWorker::instance().setState(refElement(m_pipeline.get()), play ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void StreamConnection::setVolume(double linear, bool mute)
{
    g_object_set(m_volume, "volume", linear, "mute", gboolean(mute), nullptr);
}

bool StreamConnection::isPipeline(GstObject *object) const
{
    return object == GST_OBJECT(m_pipeline.get());
}

bool StreamConnection::isQueue(GstObject *object) const
{
    return object == GST_OBJECT(m_queue);
}

bool StreamConnection::isSource(GstObject *object) const
{
    return object == GST_OBJECT(m_source);
}

bool StreamConnection::isInSoundOutput(GstObject *object) const
{
    return object == GST_OBJECT(m_sink) || gst_object_has_as_ancestor(object, GST_OBJECT(m_sink));
}

bool StreamConnection::receivedAudio() const
{
    return m_probe->lastAudioUs != 0;
}

std::chrono::milliseconds StreamConnection::sinceLastAudio() const
{
    const gint64 last = m_probe->lastAudioUs;
    return std::chrono::milliseconds((g_get_monotonic_time() - (last != 0 ? last : m_createdUs)) / 1000);
}

bool StreamConnection::hasIcyMetadata() const
{
    return m_probe->icyMetadata;
}

} // namespace media
