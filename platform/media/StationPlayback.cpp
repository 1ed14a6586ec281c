#include "platform/media/StationPlayback.h"

#include "platform/gstreamer/BusWatch.h"
#include "platform/gstreamer/GStreamer.h"
#include "platform/gstreamer/PipelineWorker.h"
#include "platform/gstreamer/ServerOutput.h"
#include "platform/media/DecodedJoin.h"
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
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>
#include <utility>

namespace media {

using namespace gsthandles;
using gstbase::appendElement;
using gstbase::requiredElement;

// What the decoder's streaming thread records for the user-interface thread
// and the margin, and what it keeps to join a new connection's audio.
struct DecodedProbe
{
    std::shared_ptr<const MarginKeeper> margin;
    std::atomic<gint64> lastAudioUs{0};
    // Written by a connection's streaming thread when a new connection's
    // first bytes come: how long none came before them.
    std::atomic<gint64> gapUs{0};
    // The rest belongs to decodebin's streaming thread.
    bool trimming = true;
    bool joiningBlocks = false;
    GstClockTime trimmedNs = 0;    // in all
    GstClockTime trimmingFrom = 0; // trimmedNs when the lead-in began
    // The decoded format, where the join can read and write it.
    enum class Samples { Other, S16, F32 } samples = Samples::Other;
    std::optional<DecodedJoin> join;
    bool passedAudio = false;
    bool breakPending = false;
    GstClockTime heldPts = GST_CLOCK_TIME_NONE;
    GstClockTime droppedNs = 0; // repeats taken out, in all
    std::vector<float> scratch;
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
    PlaybackFeed(GstElement *appsrc, std::shared_ptr<DecodedProbe> probe)
        : m_appsrc(refElement(appsrc)), m_probe(std::move(probe)),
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
        const gint64 now = g_get_monotonic_time();
        if (std::exchange(m_fedConnection, connection) != connection && m_lastFedUs != 0)
            m_probe->gapUs = now - m_lastFedUs;
        m_lastFedUs = now;
        m_stream.feed(bytes);
        // Another stream began (see SplicedStream): what is queued plays
        // out, and the station is asked again as after any end.
        if (!m_stream.joinable()) {
            m_joinable = false;
            endLocked();
        }
    }

    void end()
    {
        const std::lock_guard lock(m_mutex);
        endLocked();
    }

    bool joinable() const { return m_joinable; }

private:
    void endLocked()
    {
        if (std::exchange(m_ended, true))
            return;
        if (m_held)
            gst_app_src_push_buffer(GST_APP_SRC(m_appsrc.get()), std::exchange(m_held, nullptr));
        gst_app_src_end_of_stream(GST_APP_SRC(m_appsrc.get()));
    }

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
    std::shared_ptr<DecodedProbe> m_probe;
    SplicedStream m_stream;
    unsigned m_connection = 0;
    unsigned m_fedConnection = 0;
    gint64 m_lastFedUs = 0;
    bool m_ended = false;
    bool m_holding = true;
    GstBuffer *m_held = nullptr;
    std::atomic<bool> m_joinable{true};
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

// The join reads and writes the two sample formats decoders of MP3 and AAC
// hand on interleaved; audio in any other form is passed on as it comes,
// joined by its bytes alone.
void noteDecodedFormat(DecodedProbe &probe, const GstStructure *s, int rate, int channels)
{
    const char *format = gst_structure_get_string(s, "format");
    const char *layout = gst_structure_get_string(s, "layout");
    using Samples = DecodedProbe::Samples;
    Samples samples = Samples::Other;
    if (format && layout && std::strcmp(layout, "interleaved") == 0) {
        if (std::strcmp(format, "S16LE") == 0)
            samples = Samples::S16;
        else if (std::strcmp(format, "F32LE") == 0)
            samples = Samples::F32;
    }
    if (samples == probe.samples && probe.join && probe.join->rate() == rate && probe.join->channels() == channels)
        return;
    probe.samples = samples;
    probe.join.reset();
    if (samples != Samples::Other)
        probe.join.emplace(rate, channels, policy::decodedJoin());
}

// The buffer's samples as floats, in `scratch` unless they are floats already.
std::span<const float> samplesOf(DecodedProbe &probe, const GstMapInfo &map)
{
    if (probe.samples == DecodedProbe::Samples::F32)
        return {reinterpret_cast<const float *>(map.data), map.size / sizeof(float)};
    const std::size_t count = map.size / sizeof(gint16);
    probe.scratch.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        gint16 sample;
        std::memcpy(&sample, map.data + i * sizeof sample, sizeof sample);
        probe.scratch[i] = float(sample) / 32768.0f;
    }
    return probe.scratch;
}

GstBuffer *bufferOf(const DecodedProbe &probe, std::span<const float> audio)
{
    if (probe.samples == DecodedProbe::Samples::F32)
        return gst_buffer_new_memdup(audio.data(), audio.size_bytes());
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, audio.size() * sizeof(gint16), nullptr);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        for (std::size_t i = 0; i < audio.size(); ++i) {
            const auto sample = gint16(std::clamp(std::lrint(audio[i] * 32768.0f), -32768L, 32767L));
            std::memcpy(map.data + i * sizeof sample, &sample, sizeof sample);
        }
        gst_buffer_unmap(buffer, &map);
    }
    return buffer;
}

// Runs on decodebin's streaming thread for each decoded buffer that
// survived the lead-in trimming: a new connection's audio is held until the
// join says what of it repeats (see DecodedJoin), and the times of what
// follows move up by what was taken out, as the lead-in's do. Returns
// `buffer` itself to pass it on, another buffer to pass on instead, or null
// for none; `buffer` is the caller's still.
GstBuffer *joinDecoded(DecodedProbe &probe, GstBuffer *buffer)
{
    using Outcome = DecodedJoin::Outcome;
    DecodedJoin &join = *probe.join;
    const gint64 now = g_get_monotonic_time();
    const int rate = join.rate();
    const std::size_t width = std::size_t(join.channels());
    const auto nsOf = [rate](std::size_t frames) { return gst_util_uint64_scale_int(frames, GST_SECOND, rate); };

    GstBuffer *out = nullptr;
    GstClockTime outPts = GST_CLOCK_TIME_NONE;
    std::size_t outFrames = 0;
    // Appends what the join hands on, and moves what follows up by what it
    // took out.
    const auto handOn = [&](const Outcome &outcome, GstClockTime inputPts) {
        if (outcome.kind == Outcome::Hold)
            return;
        if (outPts == GST_CLOCK_TIME_NONE && GST_CLOCK_TIME_IS_VALID(inputPts))
            outPts = inputPts - std::min(inputPts, probe.trimmedNs + probe.droppedNs);
        probe.droppedNs += nsOf(outcome.droppedFrames);
        if (outcome.audio.empty())
            return;
        GstBuffer *piece = bufferOf(probe, outcome.audio);
        outFrames += outcome.audio.size() / width;
        out = out ? gst_buffer_append(out, piece) : piece;
    };

    if (probe.breakPending) {
        probe.breakPending = false;
        const Outcome decided = join.breakHere(std::chrono::microseconds(probe.gapUs.load()), now);
        handOn(decided, probe.heldPts);
        probe.heldPts = GST_CLOCK_TIME_NONE;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return out || join.undecided() ? out : buffer;
    const bool holding = join.undecided();
    if (holding && probe.heldPts == GST_CLOCK_TIME_NONE)
        probe.heldPts = GST_BUFFER_PTS(buffer);
    const bool hurry = holding && probe.margin->held() < policy::decodedJoinHurry();
    const GstClockTime firstPts = holding ? probe.heldPts : GST_BUFFER_PTS(buffer);
    const Outcome outcome = join.take(samplesOf(probe, map), now, hurry);
    gst_buffer_unmap(buffer, &map);
    // The common case: the block goes on as it came, and is remembered.
    if (outcome.kind == Outcome::Pass && !out)
        return buffer;
    if (outcome.kind != Outcome::Hold)
        probe.heldPts = GST_CLOCK_TIME_NONE;
    handOn(outcome, GST_CLOCK_TIME_IS_VALID(firstPts) ? firstPts : GST_BUFFER_PTS(buffer));
    if (out) {
        GST_BUFFER_PTS(out) = outPts;
        GST_BUFFER_DURATION(out) = nsOf(outFrames);
    }
    return out;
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
    if (GST_BUFFER_IS_DISCONT(buffer)) {
        if (!probe.trimming) {
            probe.trimming = true;
            probe.trimmingFrom = probe.trimmedNs;
        }
        probe.breakPending = probe.passedAudio;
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
    probe.passedAudio = true;
    if (probe.join) {
        GstBuffer *joined = joinDecoded(probe, buffer);
        if (!joined)
            return GST_PAD_PROBE_DROP;
        if (joined != buffer) {
            gst_buffer_unref(buffer);
            GST_PAD_PROBE_INFO_DATA(info) = joined;
            return GST_PAD_PROBE_OK;
        }
    }
    probe.breakPending = false;
    if (const GstClockTime shift = probe.trimmedNs + probe.droppedNs; shift > 0 && GST_BUFFER_PTS_IS_VALID(buffer)) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) -= std::min(GST_BUFFER_PTS(buffer), shift);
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
GstPadProbeReturn onDecodedFormat(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int rate = 0, channels = 0;
    if (!s || !gst_structure_get_int(s, "rate", &rate) || !gst_structure_get_int(s, "channels", &channels))
        return GST_PAD_PROBE_OK;
    if (rate <= policy::maxDecodedRate && channels <= policy::maxDecodedChannels) {
        noteDecodedFormat(**static_cast<DecodedProbeRef *>(data), s, rate, channels);
        return GST_PAD_PROBE_OK;
    }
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
    m_probe = std::make_shared<DecodedProbe>();
    m_feed = std::make_shared<PlaybackFeed>(m_source, m_probe);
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
    m_probe->margin = m_margin;
    PadPtr queuePad(gst_element_get_static_pad(m_queue, "sink"));
    gst_pad_add_probe(queuePad.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecodedAudio, new DecodedProbeRef(m_probe),
                      dropProbeRef);
    gst_pad_add_probe(queuePad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onDecodedFormat,
                      new DecodedProbeRef(m_probe), dropProbeRef);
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
    return m_feed->joinable();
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
