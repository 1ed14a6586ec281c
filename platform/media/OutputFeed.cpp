#include "platform/media/OutputFeed.h"

#include "platform/gstreamer/GstHandles.h"
#include "platform/media/MarginKeeper.h"
#include "platform/media/PlaybackPolicy.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiobasesink.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace media {

using namespace gsthandles;

namespace {

class Feed final : public OutputFeed
{
public:
    Feed(GstElement *queue, GstElement *sink)
        : m_queue(queue), m_sink(sink),
          m_clock(GST_CLOCK(gst_object_ref(GST_AUDIO_BASE_SINK(sink)->provided_clock)))
    {
        gst_audio_info_init(&m_format);
    }

    GstPadProbeReturn onEvent(GstEvent *event)
    {
        // A format opens a new stream at the sound server: empty, and
        // paused until it is started.
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
            return GST_PAD_PROBE_OK;
        if (std::exchange(m_firstFormat, false))
            awaitSettledQueue();
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        if (!gst_audio_info_from_caps(&m_format, caps))
            gst_audio_info_init(&m_format);
        m_writtenNs = 0;
        m_playedFromNs.reset();
        m_startPending = true;
        return GST_PAD_PROBE_OK;
    }

    GstPadProbeReturn onBlock(GstPad *pad, GstPadProbeInfo *info)
    {
        GstBuffer *block = playedAsSilence(info);
        // This block is the last the queue has: once it is written, there
        // is nothing more to wait for. The stream is started just ahead of
        // it, which the sound server sees before the block arrives.
        if (m_writtenNs > 0 && queuedAudio(m_queue).count() == 0 && m_startPending.exchange(false))
            startStream(pad, block);
        placeNextWrite();
        if (!m_playedFromNs)
            m_playedFromNs = playedNs();
        if (const int rate = GST_AUDIO_INFO_RATE(&m_format), frame = GST_AUDIO_INFO_BPF(&m_format); rate > 0 && frame > 0)
            m_writtenNs += gst_util_uint64_scale_int(gst_buffer_get_size(block) / guint(frame), GST_SECOND, rate);
        return GST_PAD_PROBE_OK;
    }

    std::chrono::milliseconds held() const override
    {
        const GstClockTime now = m_playedFromNs ? playedNs() : 0;
        const GstClockTime played = m_playedFromNs ? now - std::min(now, *m_playedFromNs) : 0;
        const GstClockTime held = m_writtenNs - std::min(m_writtenNs, played);
        gint64 bufferUs = 0;
        g_object_get(m_sink, "buffer-time", &bufferUs, nullptr);
        // The server plays what it holds at its own pace and reports where
        // it is only now and then; what it cannot hold it never took.
        return std::min(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(held)),
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(bufferUs)));
    }

    void startWhenHandedOver() override { m_startPending = true; }

private:
    // A muted block leaves the volume element as silence marked as a gap,
    // and a sink that plays as audio comes takes a gap as nothing to play:
    // it would pass muted audio on at once, emptying the queue (the margin
    // against the network) while the sound server runs dry, and an unmute
    // would wait for the server to fill again. Unmarked, the silence is
    // played like any audio.
    static GstBuffer *playedAsSilence(GstPadProbeInfo *info)
    {
        GstBuffer *block = GST_PAD_PROBE_INFO_BUFFER(info);
        if (GST_BUFFER_FLAG_IS_SET(block, GST_BUFFER_FLAG_GAP)) {
            block = gst_buffer_make_writable(block);
            GST_BUFFER_FLAG_UNSET(block, GST_BUFFER_FLAG_GAP);
            GST_PAD_PROBE_INFO_DATA(info) = block;
        }
        return block;
    }

    // A connection's first sound waits, on the queue's streaming thread,
    // until what has come so far is decoded (see policy::queueSettling).
    void awaitSettledQueue() const
    {
        using std::chrono::milliseconds;
        const policy::Settling rule = policy::queueSettling();
        const milliseconds enough = std::chrono::duration_cast<milliseconds>(
            std::chrono::microseconds(policy::soundOutputBuffer().bufferTimeUs));
        const gint64 startUs = g_get_monotonic_time();
        gint64 grewUs = startUs;
        milliseconds queued = queuedAudio(m_queue);
        while (queued < enough) {
            g_usleep(1000);
            const gint64 nowUs = g_get_monotonic_time();
            if (const milliseconds now = queuedAudio(m_queue); now > queued) {
                queued = now;
                grewUs = nowUs;
            }
            if (nowUs - grewUs >= std::chrono::microseconds(rule.still).count()
                || nowUs - startUs >= std::chrono::microseconds(rule.limit).count())
                break;
        }
    }

    // pulsesink rounds the sound server's read position up to whole
    // segments of its buffer (100 ms), and reports it only now and then; the
    // sink, which plays audio as it comes, moves a write that falls in a
    // segment counted as read on to the start of the segment after the
    // next. Whenever the server holds less than a segment, as in a
    // real-time station's first seconds, that moved writes the server had
    // not reached yet, and 100-200 ms of silence were heard.
    //
    // The sink subtracts a base from the segments counted as read (the ring
    // buffer's `segbase`, kept atomic for this; 0 for each new stream).
    // While the server still holds audio, a base of one makes the rounding
    // go down, and a write the server has not reached stays where the last
    // one ended. Once it has played all it was given, the base is left at
    // 0: what comes next is late, and moving it on plays all of it, which
    // the margin against the network needs, where writing it in place would
    // have the server drop what it has read past. (GStreamer 1.26 keeps a
    // private copy of the base, so there writes are moved as they always
    // were.)
    void placeNextWrite()
    {
        if (GstAudioRingBuffer *ring = GST_AUDIO_BASE_SINK(m_sink)->ringbuffer)
            g_atomic_int_set(&ring->segbase, held().count() > 0 ? 1 : 0);
    }

    // A gap that leaves its end open is pulsesink's sign that nothing more
    // is coming for now, and it starts its stream with what it has.
    static void startStream(GstPad *pad, GstBuffer *next)
    {
        const GstClockTime at = GST_BUFFER_PTS_IS_VALID(next) ? GST_BUFFER_PTS(next) : 0;
        gst_pad_send_event(pad, gst_event_new_gap(at, GST_CLOCK_TIME_NONE));
    }

    // How far the sound server has played, on the clock it gives: one that
    // stands still while the stream is paused and runs on from stream to
    // stream.
    GstClockTime playedNs() const
    {
        if (!m_clock)
            return 0;
        const GstClockTime now = gst_clock_get_internal_time(m_clock.get());
        return GST_CLOCK_TIME_IS_VALID(now) ? now : 0;
    }

    GstElement *m_queue;
    GstElement *m_sink;
    std::unique_ptr<GstClock, ObjectUnref> m_clock;
    std::atomic<bool> m_startPending{true};
    bool m_firstFormat = true; // the queue's streaming thread only, as all below
    GstAudioInfo m_format;
    GstClockTime m_writtenNs = 0;
    std::optional<GstClockTime> m_playedFromNs;
};

using FeedRef = std::shared_ptr<Feed>;

GstPadProbeReturn onSinkInput(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    Feed &feed = **static_cast<FeedRef *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)
        return feed.onEvent(GST_PAD_PROBE_INFO_EVENT(info));
    return GST_PAD_PROBE_INFO_BUFFER(info) ? feed.onBlock(pad, info) : GST_PAD_PROBE_OK;
}

} // namespace

std::shared_ptr<OutputFeed> OutputFeed::attach(GstElement *queue, GstElement *sink)
{
    auto feed = std::make_shared<Feed>(queue, sink);
    PadPtr input(gst_element_get_static_pad(sink, "sink"));
    gst_pad_add_probe(input.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      onSinkInput, new FeedRef(feed), [](gpointer held) { delete static_cast<FeedRef *>(held); });
    return feed;
}

} // namespace media
