#include "platform/media/StreamConnection.h"

#include "platform/gstreamer/BusWatch.h"
#include "platform/gstreamer/PipelineWorker.h"
#include "platform/gstreamer/ServerOutput.h"
#include "platform/media/StationRequest.h"
#include "platform/media/IcyMetadataReader.h"
#include "platform/media/EnvironmentProxy.h"
#include "platform/media/MarginKeeper.h"
#include "platform/media/PlaybackPolicy.h"
#include "platform/media/TitleText.h"
#include "platform/Error.h"
#include "platform/sound_server/ServerStream.h"

#include <gst/audio/gstaudiodecoder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

namespace media {

using namespace gsthandles;

// What the streaming threads record for the user-interface thread.
struct StreamProbe
{
    explicit StreamProbe(GstElement *source)
        : source(source), reader([this](std::string_view block) { onMetadataBlock(block); })
    {
    }
    ~StreamProbe()
    {
        if (held)
            gst_buffer_unref(held);
    }
    StreamProbe(const StreamProbe &) = delete;
    StreamProbe &operator=(const StreamProbe &) = delete;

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
    std::shared_ptr<const MarginKeeper> margin;
    std::atomic<gint64> lastAudioUs{0};
    bool trimming = true;          // decodebin streaming thread only
    bool joiningBlocks = false;    // decodebin streaming thread only
    GstClockTime trimmedNs = 0;    // decodebin streaming thread only
    std::atomic<bool> icyMetadata{false};
    IcyMetadataReader reader; // source streaming thread only
    std::string lastTitle;    // source streaming thread only
    GstBuffer *held = nullptr; // source streaming thread only: the first bytes, until there are enough
    bool holding = true;       // source streaming thread only
};

namespace {

using ProbeRef = std::shared_ptr<StreamProbe>;

void dropProbeRef(gpointer data)
{
    delete static_cast<ProbeRef *>(data);
}

// Runs on the source's streaming thread: follows the raw ICY stream for its
// metadata, leaving the data itself to icydemux.
//
// It also hands the first bytes on in one piece. Type finding names the
// stream from the first buffer it can: a 1400-byte packet of MP3 joined
// mid-frame holds too few frame headers in a row for the MP3 typefinder to
// be sure, and the H.264 one can outbid it. The second packet of a real-time
// station follows within milliseconds, so this costs no start-up time.
GstPadProbeReturn onSourceData(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    StreamProbe &probe = **static_cast<ProbeRef *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && probe.held) {
            // A short answer (an error page) still goes to type finding,
            // which then says what it is.
            probe.holding = false;
            gst_pad_push(pad, std::exchange(probe.held, nullptr));
        }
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
    if (!buffer)
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        probe.reader.feed(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    if (!probe.holding)
        return GST_PAD_PROBE_OK;
    // The pad drops its own reference of a dropped buffer, so keep one.
    probe.held = probe.held ? gst_buffer_append(probe.held, gst_buffer_ref(buffer)) : gst_buffer_ref(buffer);
    if (gst_buffer_get_size(probe.held) < policy::typeFindBytes())
        return GST_PAD_PROBE_DROP;
    probe.holding = false;
    gst_buffer_unref(buffer); // replaced: its bytes are in the held one
    GST_PAD_PROBE_INFO_DATA(info) = std::exchange(probe.held, nullptr);
    return GST_PAD_PROBE_OK;
}

bool isDigitalSilence(GstBuffer *buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return false;
    const bool silent = std::all_of(map.data, map.data + map.size, [](guint8 byte) { return byte == 0; });
    gst_buffer_unmap(buffer, &map);
    return silent;
}

// Asks the decoder whose audio reaches the queue through `queueSink` for
// blocks of at least `length` (see policy::decodedBlocks). decodebin's pad
// stands for the pad of its last element, which is the decoder unless the
// stream needs none.
void joinDecodedBlocks(GstPad *queueSink, std::chrono::milliseconds length)
{
    PadPtr outside(gst_pad_get_peer(queueSink));
    if (!outside || !GST_IS_GHOST_PAD(outside.get()))
        return;
    PadPtr inside(gst_ghost_pad_get_target(GST_GHOST_PAD(outside.get())));
    ElementPtr producer(inside ? gst_pad_get_parent_element(inside.get()) : nullptr);
    if (producer && GST_IS_AUDIO_DECODER(producer.get()))
        g_object_set(producer.get(), "min-latency", gint64(std::chrono::nanoseconds(length).count()), nullptr);
}

// Runs on decodebin's streaming thread: decoded audio entering the queue is
// the engine's sign of life for the connection.
//
// A connection joins the station mid-stream. The first MP3 frames refer to
// bits sent before it (the bit reservoir), so the decoder delivers them as
// digital silence, about 50 ms of it. That lead-in is dropped (up to the
// policy's limit, so a station that really sends silence still plays), and
// the audio after it is moved earlier by as much, so the queue measures only
// the audio it holds: the first sound comes that much sooner.
//
// Once the margin is large enough, the decoder is asked for longer blocks.
GstPadProbeReturn onDecodedAudio(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    StreamProbe &probe = **static_cast<ProbeRef *>(data);
    probe.lastAudioUs = g_get_monotonic_time();
    // On the decoder's own thread, so the decoder reads the new setting
    // from its next block on.
    if (const policy::DecodedBlocks blocks = policy::decodedBlocks();
        !probe.joiningBlocks
        && probe.margin->held() >= blocks.whenHeld) {
        probe.joiningBlocks = true;
        joinDecodedBlocks(pad, blocks.length);
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (probe.trimming) {
        const GstClockTime duration = GST_BUFFER_DURATION(buffer);
        const GstClockTime limit = std::chrono::nanoseconds(policy::leadInSilenceLimit()).count();
        if (GST_CLOCK_TIME_IS_VALID(duration) && probe.trimmedNs + duration <= limit && isDigitalSilence(buffer)) {
            probe.trimmedNs += duration;
            return GST_PAD_PROBE_DROP;
        }
        probe.trimming = false;
    }
    if (probe.trimmedNs > 0 && GST_BUFFER_PTS_IS_VALID(buffer)) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) -= std::min(GST_BUFFER_PTS(buffer), probe.trimmedNs);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    return GST_PAD_PROBE_OK;
}

static_assert(policy::maxDecodedRate == gstbase::maxOutputRate && policy::maxDecodedChannels == gstbase::maxOutputChannels,
              "the engine plays what the sound output takes");

// Runs on decodebin's streaming thread: a decoded format beyond what the
// sound output takes fails the connection as not playable, by its name,
// before any of it is queued. Left to the converters, a rate would be
// resampled down after the queue had held it at full width, and a channel
// count they cannot mix fails as a flow error that reads like a lost
// connection.
GstPadProbeReturn onDecodedFormat(GstPad *pad, GstPadProbeInfo *info, gpointer)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int rate = 0, channels = 0;
    if (!s || !gst_structure_get_int(s, "rate", &rate) || !gst_structure_get_int(s, "channels", &channels)
        || (rate <= policy::maxDecodedRate && channels <= policy::maxDecodedChannels))
        return GST_PAD_PROBE_OK;
    ElementPtr queue(gst_pad_get_parent_element(pad));
    const ErrorPtr error(g_error_new(GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
                                     "decoded audio of %d Hz in %d channels is beyond the %d Hz in %d channels played",
                                     rate, channels, policy::maxDecodedRate, policy::maxDecodedChannels));
    gst_element_post_message(queue.get(), gst_message_new_error(GST_OBJECT(queue.get()), error.get(), nullptr));
    return GST_PAD_PROBE_DROP;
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

// decodebin's "autoplug-select" answers (GstAutoplugSelectResult, which no
// public header declares).
enum AutoplugSelect { AutoplugTry = 0, AutoplugSkip = 2 };

bool fromLibav(GstPluginFeature *feature)
{
    const char *plugin = gst_plugin_feature_get_plugin_name(feature);
    return plugin && std::strcmp(plugin, "libav") == 0;
}

// The audio decoders that do not come from libav, looked up once: the
// registry does not change while the program runs, so the list (and its
// references) lives as long as the process, like the registry itself.
GList *nativeAudioDecoders()
{
    static GList *const decoders = [] {
        GList *all = gst_element_factory_list_get_elements(
            GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
        GList *native = nullptr;
        for (GList *item = all; item; item = item->next) {
            if (!fromLibav(GST_PLUGIN_FEATURE(item->data)))
                native = g_list_prepend(native, gst_object_ref(item->data));
        }
        gst_plugin_feature_list_free(all);
        return native;
    }();
    return decoders;
}

// Runs on a streaming thread while decodebin picks a decoder. The registry
// ranks the libav audio decoders level with the small native ones and
// decodebin then goes by name, so MP3 would load all of libavcodec: slower to
// start, more memory, and no better. A libav decoder is skipped whenever
// another decoder takes the same stream; it is still used when none does.
int onAutoplugSelect(GstElement *, GstPad *, GstCaps *caps, GstElementFactory *factory, gpointer)
{
    if (!fromLibav(GST_PLUGIN_FEATURE(factory)))
        return AutoplugTry;
    GList *fitting = gst_element_factory_list_filter(nativeAudioDecoders(), caps, GST_PAD_SINK, FALSE);
    const bool alternative = fitting != nullptr;
    gst_plugin_feature_list_free(fitting);
    return alternative ? AutoplugSkip : AutoplugTry;
}

ElementPtr required(const char *factory)
{
    ElementPtr element = makeElement(factory);
    if (!element)
        throw platform::Error(std::string("GStreamer element missing: ") + factory);
    return element;
}

// Adds `element` to `bin` (which takes its own reference) and links it after
// `previous`, if any; returns it.
GstElement *append(GstElement *bin, GstElement *previous, ElementPtr element)
{
    GstElement *added = element.get();
    gst_bin_add(GST_BIN(bin), added);
    if (previous && !gst_element_link(previous, added))
        throw platform::Error("the playback pipeline cannot be linked");
    return added;
}

} // namespace

gstbase::PipelineWorker &StreamConnection::stateChanges()
{
    static gstbase::PipelineWorker *const worker = new gstbase::PipelineWorker;
    return *worker;
}

StreamConnection::StreamConnection(const std::string &url, bool discardAudio, MessageHandler onMessage,
                                   std::optional<Answered> answered)
    : m_pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)))), m_createdUs(g_get_monotonic_time())
{
    // In the order the data flows.
    GstElement *received = addSource(url, answered);
    GstElement *decoder = addDecoder(received);
    addQueue(decoder);
    addOutput(discardAudio);
    watchTheData(received);

    constexpr auto wanted = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_BUFFERING
                                           | GST_MESSAGE_STATE_CHANGED | GST_MESSAGE_TAG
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
        ElementPtr source = required("souphttpsrc");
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
        m_source = append(m_pipeline.get(), nullptr, std::move(source));
        return m_source;
    }
    // The wait for the answer counts as this attempt's.
    m_createdUs -= std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now()
                                                                         - answered->sentAt)
                       .count();
    ElementPtr source = required("fdsrc");
    g_object_set(source.get(), "fd", answered->socket.get(), nullptr);
    // Closed with the pipeline, which by then has stopped reading it.
    g_object_set_data_full(G_OBJECT(m_pipeline.get()), "rj-socket", new UniqueFd(std::move(answered->socket)),
                           [](gpointer socket) { delete static_cast<UniqueFd *>(socket); });
    m_source = append(m_pipeline.get(), nullptr, std::move(source));
    if (answered->icyInterval == 0)
        return m_source;
    ElementPtr icyFormat = required("capsfilter");
    CapsPtr caps(gst_caps_new_simple("application/x-icy", "metadata-interval", G_TYPE_INT,
                                     int(answered->icyInterval), nullptr));
    g_object_set(icyFormat.get(), "caps", caps.get(), nullptr);
    return append(m_pipeline.get(), m_source, std::move(icyFormat));
}

// decodebin plugs icydemux, a parser and a decoder; its audio pad is linked
// to the queue once it knows the stream.
GstElement *StreamConnection::addDecoder(GstElement *received)
{
    GstElement *decoder = append(m_pipeline.get(), received, required("decodebin"));
    // Skips libav's decoders where a native one takes the stream (see onAutoplugSelect).
    g_signal_connect(decoder, "autoplug-select", G_CALLBACK(onAutoplugSelect), nullptr);
    return decoder;
}

// The decoded audio waiting for the sound output: the margin against the
// network. Its limits and watermarks are the policy's.
void StreamConnection::addQueue(GstElement *decoder)
{
    ElementPtr queue = required("queue2");
    const policy::QueueLimits limits = policy::decodedQueueLimits();
    g_object_set(queue.get(), "use-buffering", TRUE, "max-size-time", guint64(limits.maxTimeNs), "max-size-bytes",
                 guint(limits.maxBytes),
                 "max-size-buffers", 0u, "high-watermark", limits.startWatermark, "low-watermark",
                 limits.lowWatermark, nullptr);
    m_queue = append(m_pipeline.get(), nullptr, std::move(queue));
    g_signal_connect(decoder, "pad-added", G_CALLBACK(onDecodedPad), m_queue);
}

// Format conversion, the tempo that keeps the margin, and the end that plays
// at the sound server, which also applies the program's volume and mute.
void StreamConnection::addOutput(bool discardAudio)
{
    GstElement *convert = append(m_pipeline.get(), m_queue, required("audioconvert"));
    // Plays the segment's rate with the pitch kept, and passes audio through
    // untouched at the station's own tempo.
    GstElement *stretcher = append(m_pipeline.get(), convert, required("scaletempo"));
    // Only a rate beyond what the sound server takes is changed.
    GstElement *resample = append(m_pipeline.get(), stretcher, required("audioresample"));
    if (discardAudio) {
        ElementPtr sink = required("fakesink");
        g_object_set(sink.get(), "sync", TRUE, nullptr);
        m_sink = append(m_pipeline.get(), resample, std::move(sink));
    } else {
        m_output = gstbase::ServerOutput::make(m_pipeline.get(), soundserver::stationStream);
        if (!m_output)
            throw platform::Error("GStreamer element missing: appsink");
        m_sink = m_output->element();
        if (!gst_element_link(resample, m_sink))
            throw platform::Error("the playback pipeline cannot be linked");
    }
    m_margin = MarginKeeper::attach(m_queue, stretcher, m_output);
}

// What the streaming threads record for the user-interface thread: the ICY
// titles and the first bytes as they leave the source, and decoded audio as
// it enters the queue, the connection's sign of life.
void StreamConnection::watchTheData(GstElement *received)
{
    m_probe = std::make_shared<StreamProbe>(m_source);
    m_probe->margin = m_margin;
    PadPtr sourcePad(gst_element_get_static_pad(received, "src"));
    gst_pad_add_probe(sourcePad.get(),
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), onSourceData,
                      new ProbeRef(m_probe), dropProbeRef);
    PadPtr queuePad(gst_element_get_static_pad(m_queue, "sink"));
    gst_pad_add_probe(queuePad.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecodedAudio, new ProbeRef(m_probe),
                      dropProbeRef);
    gst_pad_add_probe(queuePad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onDecodedFormat, nullptr, nullptr);
}

StreamConnection::~StreamConnection()
{
    m_bus.reset();
    stateChanges().setState(std::move(m_pipeline), GST_STATE_NULL);
}

void StreamConnection::run(bool play)
{
    m_running = play;
    stateChanges().setState(refElement(m_pipeline.get()), play ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void StreamConnection::pauseToRefill()
{
    g_object_set(m_queue, "high-watermark", policy::decodedQueueLimits().rebufferWatermark, nullptr);
    run(false);
}

void StreamConnection::setVolume(double linear, bool mute)
{
    // Applied by our own output rather than by the sound server, which would
    // remember it for the next run.
    if (m_output)
        m_output->setGain(mute ? 0.0 : linear);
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

std::chrono::milliseconds StreamConnection::queuedAudio() const
{
    return m_margin->queued();
}

double StreamConnection::tempo() const
{
    return m_margin->tempo();
}

std::chrono::milliseconds StreamConnection::inOutput() const
{
    return m_margin->inOutput();
}

} // namespace media
