#include "platform/media/StreamConnection.h"

#include "platform/gstreamer/BusWatch.h"
#include "platform/gstreamer/GStreamer.h"
#include "platform/gstreamer/PipelineWorker.h"
#include "platform/media/EnvironmentProxy.h"
#include "platform/media/IcyMetadataReader.h"
#include "platform/media/StationPlayback.h"
#include "platform/media/StationRequest.h"
#include "platform/media/TitleText.h"
#include "platform/Error.h"

#include <atomic>
#include <chrono>
#include <utility>

namespace media {

using namespace gsthandles;
using gstbase::appendElement;
using gstbase::requiredElement;

// What the source's streaming thread reads from the bytes: the ICY titles,
// posted for the user-interface thread, and the audio, handed on.
struct SourceProbe
{
    SourceProbe(GstElement *source, StreamConnection::AudioHandler audio)
        : source(source), audio(std::move(audio)),
          reader([this](std::string_view block) { onMetadataBlock(block); },
                 [this](std::span<const std::uint8_t> run) { this->audio(run); })
    {
    }
    SourceProbe(const SourceProbe &) = delete;
    SourceProbe &operator=(const SourceProbe &) = delete;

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

    GstElement *source; // the pipeline outlives the pad probe that uses this
    StreamConnection::AudioHandler audio;
    std::atomic<bool> icyMetadata{false};
    IcyMetadataReader reader; // source streaming thread only
    std::string lastTitle;    // source streaming thread only
};

namespace {

using ProbeRef = std::shared_ptr<SourceProbe>;

void dropProbeRef(gpointer data)
{
    delete static_cast<ProbeRef *>(data);
}

// Runs on the source's streaming thread: the ICY interval from the caps,
// then every byte through the reader.
GstPadProbeReturn onSourceData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    SourceProbe &probe = **static_cast<ProbeRef *>(data);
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
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        probe.reader.feed(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

StreamConnection::StreamConnection(const std::string &url, AudioHandler audio, MessageHandler onMessage,
                                   std::optional<Answered> answered)
    : m_pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)))), m_createdUs(g_get_monotonic_time())
{
    GstElement *received = addSource(url, answered);
    // The bytes end here once the probe has read them.
    ElementPtr sink = requiredElement("fakesink");
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    appendElement(m_pipeline.get(), received, std::move(sink));

    m_probe = std::make_shared<SourceProbe>(m_source, std::move(audio));
    PadPtr pad(gst_element_get_static_pad(received, "src"));
    gst_pad_add_probe(pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      onSourceData, new ProbeRef(m_probe), dropProbeRef);

    constexpr auto wanted = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_TAG
                                           | GST_MESSAGE_APPLICATION | GST_MESSAGE_ELEMENT);
    m_bus = std::make_unique<gstbase::BusWatch>(m_pipeline.get(), wanted, std::move(onMessage));
}

// The stream's bytes: the body of an answer already read on a socket of our
// own (fdsrc, and a capsfilter saying what souphttpsrc would have said of an
// ICY answer), or souphttpsrc for what our own request does not serve.
// Returns the element the bytes leave.
GstElement *StreamConnection::addSource(const std::string &url, std::optional<Answered> &answered)
{
    if (!answered) {
        ElementPtr source = requiredElement("souphttpsrc");
        // Its own retries would hide a failure for several timeouts; the
        // engine retries with its own policy instead. A redirect ends it,
        // and the engine decides where it may lead.
        g_object_set(source.get(), "location", url.c_str(), "iradio-mode", TRUE, "retries", 0, "timeout", 10u,
                     "automatic-redirect", FALSE, "user-agent", streamUserAgent(), nullptr);
        // The environment's proxy on every desktop, as our own lookup has it:
        // left to itself the source reads only http_proxy, and the GNOME
        // resolver it asks otherwise reads none.
        if (std::optional<std::string> proxy = environmentProxyFor(url))
            g_object_set(source.get(), "proxy", proxy->c_str(), nullptr);
        m_source = appendElement(m_pipeline.get(), nullptr, std::move(source));
        return m_source;
    }
    // The wait for the answer counts as this attempt's.
    m_createdUs -= std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now()
                                                                         - answered->sentAt)
                       .count();
    ElementPtr source = requiredElement("fdsrc");
    g_object_set(source.get(), "fd", answered->socket.get(), nullptr);
    // Closed with the pipeline, which by then has stopped reading it.
    g_object_set_data_full(G_OBJECT(m_pipeline.get()), "rj-socket", new UniqueFd(std::move(answered->socket)),
                           [](gpointer socket) { delete static_cast<UniqueFd *>(socket); });
    m_source = appendElement(m_pipeline.get(), nullptr, std::move(source));
    if (answered->icyInterval == 0)
        return m_source;
    ElementPtr icyFormat = requiredElement("capsfilter");
    CapsPtr caps(gst_caps_new_simple("application/x-icy", "metadata-interval", G_TYPE_INT,
                                     int(answered->icyInterval), nullptr));
    g_object_set(icyFormat.get(), "caps", caps.get(), nullptr);
    return appendElement(m_pipeline.get(), m_source, std::move(icyFormat));
}

StreamConnection::~StreamConnection()
{
    m_bus.reset();
    pipelineChanges().setState(std::move(m_pipeline), GST_STATE_NULL);
}

void StreamConnection::start()
{
    pipelineChanges().setState(refElement(m_pipeline.get()), GST_STATE_PLAYING);
}

bool StreamConnection::isSource(GstObject *object) const
{
    return object == GST_OBJECT(m_source);
}

bool StreamConnection::hasIcyMetadata() const
{
    return m_probe->icyMetadata;
}

std::chrono::milliseconds StreamConnection::age() const
{
    return std::chrono::milliseconds((g_get_monotonic_time() - m_createdUs) / 1000);
}

} // namespace media
