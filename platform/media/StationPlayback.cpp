#include "platform/media/StationPlayback.h"

#include "platform/gstreamer/BusWatch.h"
#include "platform/gstreamer/GStreamer.h"
#include "platform/gstreamer/PipelineWorker.h"
#include "platform/gstreamer/ServerOutput.h"
#include "platform/media/MarginKeeper.h"
#include "platform/media/PlaybackPolicy.h"
#include "platform/media/StreamSplice.h"
#include "platform/Error.h"
#include "platform/sound_server/ServerStream.h"

#include <gst/app/gstappsrc.h>
#include <gst/audio/gstaudiodecoder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

namespace media {

using namespace gsthandles;
using gstbase::appendElement;
using gstbase::requiredElement;

// What the decoder's streaming thread records for the user-interface thread
// and the margin.
struct DecodedProbe
{
    std::shared_ptr<const MarginKeeper> margin;
    std::atomic<gint64> lastAudioUs{0};
    bool trimming = true;       // decodebin streaming thread only
    bool joiningBlocks = false; // decodebin streaming thread only
    GstClockTime trimmedNs = 0; // decodebin streaming thread only: in all
    GstClockTime trimmingFrom = 0; // decodebin streaming thread only: trimmedNs when the lead-in began
};

// The connections' bytes on their way into the appsrc: joined where a new
// connection takes up the old one's stream, and the very first ones held
// back until there are enough for type finding.
//
// Type finding names the stream from the first buffer it can: a 1400-byte
// packet of MP3 joined mid-frame holds too few frame headers in a row for
// the MP3 typefinder to be sure, and the H.264 one can outbid it. The second
// packet of a real-time station follows within milliseconds, so holding the
// first costs no start-up time.
//
// Called on the connections' streaming threads; a connection's thread may
// still be delivering while the next connection begins, so every call takes
// the lock and names its connection. The appsrc never blocks (its queue is
// never full: it drops its oldest bytes instead), so the lock is never held
// across a wait.
class PlaybackFeed
{
public:
    explicit PlaybackFeed(GstElement *appsrc)
        : m_appsrc(refElement(appsrc)),
          m_stream(policy::spliceTailBytes(), [this](std::span<const std::uint8_t> bytes, bool discontinuity) {
              push(bytes, discontinuity);
          })
    {
    }
    ~PlaybackFeed()
    {
        if (m_held)
            gst_buffer_unref(m_held);
    }
    PlaybackFeed(const PlaybackFeed &) = delete;
    PlaybackFeed &operator=(const PlaybackFeed &) = delete;

    unsigned begin()
    {
        const std::lock_guard lock(m_mutex);
        if (m_connection++ > 0)
            m_stream.beginConnection();
        return m_connection;
    }

    void feed(unsigned connection, std::span<const std::uint8_t> bytes)
    {
        const std::lock_guard lock(m_mutex);
        if (connection != m_connection || m_ended)
            return;
        if (m_start.size() < 4) {
            m_start.append(reinterpret_cast<const char *>(bytes.data()), std::min<std::size_t>(4 - m_start.size(), bytes.size()));
            m_ogg = m_start.starts_with("OggS");
        }
        m_stream.feed(bytes);
    }

    void end()
    {
        const std::lock_guard lock(m_mutex);
        if (std::exchange(m_ended, true))
            return;
        if (m_held)
            gst_app_src_push_buffer(GST_APP_SRC(m_appsrc.get()), std::exchange(m_held, nullptr));
        gst_app_src_end_of_stream(GST_APP_SRC(m_appsrc.get()));
    }

    bool ogg() const { return m_ogg; }

private:
    void push(std::span<const std::uint8_t> bytes, bool discontinuity)
    {
        GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        // The parser looks for the next frame afresh instead of taking the
        // bytes as the rest of the one it was reading.
        if (discontinuity)
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        if (m_holding) {
            m_held = m_held ? gst_buffer_append(m_held, buffer) : buffer;
            if (gst_buffer_get_size(m_held) < policy::typeFindBytes())
                return;
            m_holding = false;
            buffer = std::exchange(m_held, nullptr);
        }
        gst_app_src_push_buffer(GST_APP_SRC(m_appsrc.get()), buffer);
    }

    std::mutex m_mutex;
    ElementPtr m_appsrc;
    SplicedStream m_stream;
    unsigned m_connection = 0;
    bool m_ended = false;
    bool m_holding = true;
    GstBuffer *m_held = nullptr;
    std::string m_start; // the stream's first bytes, to tell an Ogg stream
    std::atomic<bool> m_ogg{false};
};

namespace {

using DecodedProbeRef = std::shared_ptr<DecodedProbe>;

void dropProbeRef(gpointer data)
{
    delete static_cast<DecodedProbeRef *>(data);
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
// the engine's sign of life for the station.
//
// The first connection joins the station mid-stream. The first MP3 frames refer to
// bits sent before it (the bit reservoir), so the decoder delivers them as
// digital silence, about 50 ms of it. That lead-in is dropped (up to the
// policy's limit, so a station that really sends silence still plays), and
// the audio after it is moved earlier by as much, so the queue measures only
// the audio it holds: the first sound comes that much sooner. The same goes
// after a break, where a new connection's bytes did not continue the old
// ones: the decoder starts afresh there, and its lead-in would be a gap.
//
// Once the margin is large enough, the decoder is asked for longer blocks.
GstPadProbeReturn onDecodedAudio(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    DecodedProbe &probe = **static_cast<DecodedProbeRef *>(data);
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
    if (!probe.trimming && GST_BUFFER_IS_DISCONT(buffer)) {
        probe.trimming = true;
        probe.trimmingFrom = probe.trimmedNs;
    }
    if (probe.trimming) {
        const GstClockTime duration = GST_BUFFER_DURATION(buffer);
        const GstClockTime limit = std::chrono::nanoseconds(policy::leadInSilenceLimit()).count();
        if (GST_CLOCK_TIME_IS_VALID(duration) && probe.trimmedNs - probe.trimmingFrom + duration <= limit
            && isDigitalSilence(buffer)) {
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

} // namespace

gstbase::PipelineWorker &pipelineChanges()
{
    static gstbase::PipelineWorker *const worker = new gstbase::PipelineWorker;
    return *worker;
}

StationPlayback::StationPlayback(bool discardAudio, MessageHandler onMessage)
    : m_pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)))), m_createdUs(g_get_monotonic_time())
{
    // In the order the data flows.
    ElementPtr source = requiredElement("appsrc");
    // Bytes, as the network brings them; the parser gives them their times.
    // It never blocks a connection's thread, which the connection's teardown
    // would then wait for. What waits here is what the queue behind it has
    // no room for: a burst larger than the margin, or the station's stream
    // while the sound server stands still. Beyond minutes of it, the oldest
    // goes: a listener coming back wants the station's present.
    g_object_set(source.get(), "format", GST_FORMAT_BYTES, "block", FALSE, "emit-signals", FALSE, nullptr);
    gst_app_src_set_max_bytes(GST_APP_SRC(source.get()), policy::unplayedBytesLimit());
    gst_app_src_set_leaky_type(GST_APP_SRC(source.get()), GST_APP_LEAKY_TYPE_DOWNSTREAM);
    m_source = appendElement(m_pipeline.get(), nullptr, std::move(source));
    m_feed = std::make_shared<PlaybackFeed>(m_source);
    GstElement *decoder = addDecoder(m_source);
    addQueue(decoder);
    addOutput(discardAudio);
    watchTheAudio();

    constexpr auto wanted = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_BUFFERING
                                           | GST_MESSAGE_STATE_CHANGED | GST_MESSAGE_TAG);
    m_bus = std::make_unique<gstbase::BusWatch>(m_pipeline.get(), wanted, std::move(onMessage));
}

// decodebin plugs a parser and a decoder; its audio pad is linked
// to the queue once it knows the stream.
GstElement *StationPlayback::addDecoder(GstElement *received)
{
    GstElement *decoder = appendElement(m_pipeline.get(), received, requiredElement("decodebin"));
    // Skips libav's decoders where a native one takes the stream (see onAutoplugSelect).
    g_signal_connect(decoder, "autoplug-select", G_CALLBACK(onAutoplugSelect), nullptr);
    return decoder;
}

// The decoded audio waiting for the sound output: the margin against the
// network. Its limits and watermarks are the policy's.
void StationPlayback::addQueue(GstElement *decoder)
{
    ElementPtr queue = requiredElement("queue2");
    const policy::QueueLimits limits = policy::decodedQueueLimits();
    g_object_set(queue.get(), "use-buffering", TRUE, "max-size-time", guint64(limits.maxTimeNs), "max-size-bytes",
                 guint(limits.maxBytes),
                 "max-size-buffers", 0u, "high-watermark", limits.startWatermark, "low-watermark",
                 limits.lowWatermark, nullptr);
    m_queue = appendElement(m_pipeline.get(), nullptr, std::move(queue));
    g_signal_connect(decoder, "pad-added", G_CALLBACK(onDecodedPad), m_queue);
}

// Format conversion, the tempo that keeps the margin, and the end that plays
// at the sound server, which also applies the program's volume and mute.
void StationPlayback::addOutput(bool discardAudio)
{
    GstElement *convert = appendElement(m_pipeline.get(), m_queue, requiredElement("audioconvert"));
    // Plays the segment's rate with the pitch kept, and passes audio through
    // untouched at the station's own tempo.
    GstElement *stretcher = appendElement(m_pipeline.get(), convert, requiredElement("scaletempo"));
    // Only a rate beyond what the sound server takes is changed.
    GstElement *resample = appendElement(m_pipeline.get(), stretcher, requiredElement("audioresample"));
    if (discardAudio) {
        ElementPtr sink = requiredElement("fakesink");
        g_object_set(sink.get(), "sync", TRUE, nullptr);
        m_sink = appendElement(m_pipeline.get(), resample, std::move(sink));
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

// Decoded audio entering the queue is the engine's sign of life for the
// station; a decoded format beyond what the sound output takes fails there.
void StationPlayback::watchTheAudio()
{
    m_probe = std::make_shared<DecodedProbe>();
    m_probe->margin = m_margin;
    PadPtr queuePad(gst_element_get_static_pad(m_queue, "sink"));
    gst_pad_add_probe(queuePad.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecodedAudio, new DecodedProbeRef(m_probe),
                      dropProbeRef);
    gst_pad_add_probe(queuePad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onDecodedFormat, nullptr, nullptr);
}

StationPlayback::~StationPlayback()
{
    m_bus.reset();
    pipelineChanges().setState(std::move(m_pipeline), GST_STATE_NULL);
}

StationPlayback::Feed StationPlayback::beginConnection()
{
    return [feed = m_feed, connection = m_feed->begin()](std::span<const std::uint8_t> bytes) {
        feed->feed(connection, bytes);
    };
}

void StationPlayback::endOfStream()
{
    m_ended = true;
    m_feed->end();
}

bool StationPlayback::joinsConnections() const
{
    return !m_feed->ogg();
}

void StationPlayback::run(bool play)
{
    m_running = play;
    pipelineChanges().setState(refElement(m_pipeline.get()), play ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void StationPlayback::pauseToRefill()
{
    g_object_set(m_queue, "high-watermark", policy::decodedQueueLimits().rebufferWatermark, nullptr);
    run(false);
}

void StationPlayback::setVolume(double linear, bool mute)
{
    // Applied by our own output rather than by the sound server, which would
    // remember it for the next run.
    if (m_output)
        m_output->setGain(mute ? 0.0 : linear);
}

bool StationPlayback::isPipeline(GstObject *object) const
{
    return object == GST_OBJECT(m_pipeline.get());
}

bool StationPlayback::isQueue(GstObject *object) const
{
    return object == GST_OBJECT(m_queue);
}

bool StationPlayback::isInSoundOutput(GstObject *object) const
{
    return object == GST_OBJECT(m_sink) || gst_object_has_as_ancestor(object, GST_OBJECT(m_sink));
}

bool StationPlayback::receivedAudio() const
{
    return m_probe->lastAudioUs != 0;
}

std::chrono::milliseconds StationPlayback::sinceLastAudio() const
{
    const gint64 last = m_probe->lastAudioUs;
    return std::chrono::milliseconds((g_get_monotonic_time() - (last != 0 ? last : m_createdUs)) / 1000);
}

std::chrono::milliseconds StationPlayback::queuedAudio() const
{
    return m_margin->queued();
}

double StationPlayback::tempo() const
{
    return m_margin->tempo();
}

std::chrono::milliseconds StationPlayback::inOutput() const
{
    return m_margin->inOutput();
}

} // namespace media
