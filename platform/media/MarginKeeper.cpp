/*
 * A buffer probe on the stretcher's sink pad runs Keeper::onBlock for each block leaving the
 * queue. Each call measures the margin (the queue level plus what the output holds) and updates
 * the one-second growth. It may cut audio past the hard limit, and otherwise takes a tempo from
 * policy::tempoFor, sending a changed tempo as a new segment and switching the stretcher's
 * settings. Working state belongs to that streaming thread. Tempo and output hold are published
 * through atomics, and queued() and held() query the elements directly.
 */
#include "platform/media/MarginKeeper.h"

#include "platform/gstreamer/GstHandles.h"
#include "platform/media/MediaLog.h"
#include "platform/gstreamer/ServerOutput.h"
#include "platform/media/PlaybackPolicy.h"

#include <gst/audio/audio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>

namespace media {

using namespace gsthandles;

namespace {

// The decoded audio waiting in `queue` (a queue2).
std::chrono::milliseconds queuedAudio(GstElement *queue)
{
    // The queue reports its level in nanoseconds, which is truncated to milliseconds:
    // 1,500,000,000 ns becomes 1500 ms.
    guint64 ns = 0;
    g_object_get(queue, "current-level-time", &ns, nullptr);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(ns));
}

class Keeper final : public MarginKeeper
{
public:
    Keeper(GstElement *queue, GstElement *stretcher, std::shared_ptr<const gstbase::ServerOutput> output)
        : m_queue(queue), m_stretcher(stretcher), m_output(std::move(output))
    {
    }

    GstPadProbeReturn onBlock(GstPad *pad, GstBuffer *block)
    {
        using std::chrono::milliseconds;
        const gint64 nowUs = g_get_monotonic_time();
        const milliseconds queued = queuedAudio(m_queue);
        // Without an output, nothing is held downstream, so only the queue counts.
        const milliseconds inOutput = m_output ? m_output->held() : milliseconds{0};
        m_publishedInOutput = inOutput.count();
        const milliseconds held = queued + inOutput;
        learnGrowth(nowUs, held);
        // A dropped block returns before any tempo decision, so the tempo stays unchanged while a
        // cut is under way.
        if (dropping(nowUs, held, pad, block))
            return GST_PAD_PROBE_DROP;
        const double tempo = policy::tempoFor({queued, inOutput, m_grown, m_tempo});
        // Leaving 1.0 applies the starting settings. Once held reaches the settled-from level
        // while still stretched, the settled settings are applied a single time, which m_settled
        // records.
        if (tempo != 1.0 && m_tempo == 1.0)
            useStretcher(policy::stretcherStarting());
        else if (tempo != 1.0 && !m_settled && held >= policy::stretcherSettledFrom())
            useStretcher(policy::stretcherSettled());
        // m_tempo changes only when the segment was sent, so a failed send is tried again with the
        // next block.
        if (tempo != m_tempo && setTempo(pad, tempo)) {
            qCInfo(rjMedia) << "tempo" << tempo << "with" << queued.count() << "ms queued";
            m_tempo = tempo;
            m_publishedTempo = tempo;
        }
        return GST_PAD_PROBE_OK;
    }

    double tempo() const override { return m_publishedTempo; }
    // This value comes from the last block, unlike held(), which asks the output now.
    std::chrono::milliseconds inOutput() const override { return std::chrono::milliseconds{m_publishedInOutput}; }
    std::chrono::milliseconds queued() const override { return queuedAudio(m_queue); }
    std::chrono::milliseconds held() const override
    {
        return queued() + (m_output ? m_output->held() : std::chrono::milliseconds{0});
    }

private:
    // How much the margin grew over the last whole second.
    void learnGrowth(gint64 nowUs, std::chrono::milliseconds held)
    {
        // The first call opens a window without a growth. Each later call at least 1 s after the
        // window's start sets m_grown: 3000 ms held at the start and 3400 ms 1.02 s later gives
        // 400 ms. When blocks are sparse, a window can be longer than a second.
        if (m_windowStartUs == 0 || nowUs - m_windowStartUs >= 1000000) {
            if (m_windowStartUs != 0) {
                m_grown = held - m_windowHeld;
                qCDebug(rjMedia) << "holding" << held.count() << "ms, grown" << m_grown->count() << "ms, tempo"
                                 << m_tempo;
            }
            m_windowStartUs = nowUs;
            m_windowHeld = held;
        }
    }

    // Takes effect with the next block, on this thread, which is the one
    // the stretcher works on.
    void useStretcher(const policy::Stretcher &settings)
    {
        // Overlap is given as a fraction of the stride: a stride count of 30 with an overlap of 6
        // gives 0.2.
        g_object_set(m_stretcher, "stride", guint(settings.stride.count()), "search", guint(settings.search.count()),
                     "overlap", double(settings.overlap.count()) / double(settings.stride.count()), nullptr);
        // m_settled follows the stride last set, so after a return to 1.0 a new start applies the
        // starting settings again.
        m_settled = settings.stride == policy::stretcherSettled().stride;
    }

    // The stretcher plays the segment's rate, keeping the pitch; a new
    // segment is how a rate reaches it in mid-stream, as a seek would bring
    // one. The sound output plays as audio comes, so the new timestamps
    // change nothing there.
    bool setTempo(GstPad *pad, double tempo)
    {
        // The sticky segment comes from upstream. Without one, or with a format other than time,
        // nothing is sent and the tempo is not recorded.
        EventPtr current(gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0));
        if (!current)
            return false;
        GstSegment segment;
        gst_event_copy_segment(current.get(), &segment);
        if (segment.format != GST_FORMAT_TIME)
            return false;
        segment.rate = tempo;
        // Only the rate differs from the old segment, and gst_pad_send_event takes ownership of
        // the new event.
        return gst_pad_send_event(pad, gst_event_new_segment(&segment));
    }

    // Past the hard limit: waits for a quiet block (or no longer than the
    // policy says), then drops whole seconds from there in one cut.
    bool dropping(gint64 nowUs, std::chrono::milliseconds queued, GstPad *pad, GstBuffer *block)
    {
        const GstClockTime duration = GST_BUFFER_DURATION(block);
        // While a cut is under way, each block's duration is subtracted and the block dropped; a
        // block without a valid duration ends the cut. With 2 s to drop and 20 ms blocks, 100
        // blocks go.
        if (m_toDropNs > 0) {
            m_toDropNs -= std::min<std::uint64_t>(m_toDropNs, GST_CLOCK_TIME_IS_VALID(duration) ? duration : m_toDropNs);
            return true;
        }
        // Levels matter only when a cut may come: near the hard limit.
        if (queued <= policy::margin().upper) {
            m_pastLimitSinceUs = 0;
            m_meanLevel = -1;
            return false;
        }
        const double level = meanSquare(pad, block);
        const auto excess = policy::excessToDrop(queued);
        if (excess.count() == 0) {
            m_pastLimitSinceUs = 0;
            learnLevel(level);
            return false;
        }
        const policy::QuietPoint quiet = policy::quietPoint();
        if (m_pastLimitSinceUs == 0)
            m_pastLimitSinceUs = nowUs;
        // A level of -1 is never quiet, so for an unread format only the wait can start a cut.
        // While the mean is still -1, the relative test cannot pass either.
        const bool isQuiet = level >= 0 && (level < quiet.absoluteFloor || level < m_meanLevel * quiet.belowMean);
        // The wait counts from the first block that had a nonzero excess.
        const bool waitedEnough = nowUs - m_pastLimitSinceUs >= std::chrono::microseconds(quiet.wait).count();
        if (!isQuiet && !waitedEnough) {
            learnLevel(level);
            return false;
        }
        qCInfo(rjMedia) << "dropping" << excess.count() << "ms with" << queued.count() << "ms queued"
                        << (isQuiet ? "at a quiet point" : "without a quiet point");
        // The recursive call takes the first branch, so this block is the first one dropped.
        m_toDropNs = std::chrono::nanoseconds(excess).count();
        m_pastLimitSinceUs = 0;
        return dropping(nowUs, queued, pad, block);
    }

    void learnLevel(double level)
    {
        if (level < 0)
            return;
        // About the last two seconds of blocks.
        m_meanLevel = m_meanLevel < 0 ? level : m_meanLevel + (level - m_meanLevel) / 64.0;
    }

    // The block's mean square (full scale 1), or -1 for a format not read here.
    static double meanSquare(GstPad *pad, GstBuffer *block)
    {
        // Only S16LE and F32LE are read, with all channels' samples averaged together. S16 is
        // divided by 32768, so -32768 counts as full scale.
        CapsPtr caps(gst_pad_get_current_caps(pad));
        GstAudioInfo info;
        if (!caps || !gst_audio_info_from_caps(&info, caps.get()))
            return -1;
        const GstAudioFormat format = GST_AUDIO_INFO_FORMAT(&info);
        if (format != GST_AUDIO_FORMAT_S16LE && format != GST_AUDIO_FORMAT_F32LE)
            return -1;
        GstMapInfo map;
        if (!gst_buffer_map(block, &map, GST_MAP_READ))
            return -1;
        double sum = 0;
        std::size_t count = 0;
        if (format == GST_AUDIO_FORMAT_S16LE) {
            count = map.size / 2;
            for (std::size_t i = 0; i < count; ++i) {
                gint16 sample;
                std::memcpy(&sample, map.data + 2 * i, 2);
                sum += (double(sample) / 32768.0) * (double(sample) / 32768.0);
            }
        } else {
            count = map.size / 4;
            for (std::size_t i = 0; i < count; ++i) {
                float sample;
                std::memcpy(&sample, map.data + 4 * i, 4);
                sum += double(sample) * double(sample);
            }
        }
        gst_buffer_unmap(block, &map);
        // An empty buffer has no level and gives -1.
        return count ? sum / double(count) : -1;
    }

    GstElement *m_queue;
    GstElement *m_stretcher;
    std::shared_ptr<const gstbase::ServerOutput> m_output; // null when the audio is discarded
    // Written on the streaming thread and read on any thread.
    std::atomic<double> m_publishedTempo{1.0};
    std::atomic<std::chrono::milliseconds::rep> m_publishedInOutput{0};
    double m_tempo = 1.0; // the queue's streaming thread only, as all below
    bool m_settled = false;
    gint64 m_windowStartUs = 0;
    std::chrono::milliseconds m_windowHeld{0};
    // Stays empty until the first window closes, and tempoFor receives it that way.
    std::optional<std::chrono::milliseconds> m_grown;
    gint64 m_pastLimitSinceUs = 0;
    double m_meanLevel = -1;
    std::uint64_t m_toDropNs = 0; // what is left of a cut under way
};

// Data without a buffer passes through untouched.
GstPadProbeReturn onBlockLeavingQueue(GstPad *pad, GstPadProbeInfo *info, gpointer keeper)
{
    GstBuffer *block = GST_PAD_PROBE_INFO_BUFFER(info);
    return block ? (*static_cast<std::shared_ptr<Keeper> *>(keeper))->onBlock(pad, block) : GST_PAD_PROBE_OK;
}

} // namespace

std::shared_ptr<MarginKeeper> MarginKeeper::attach(GstElement *queue, GstElement *stretcher,
                                                   std::shared_ptr<const gstbase::ServerOutput> output)
{
    auto keeper = std::make_shared<Keeper>(queue, stretcher, std::move(output));
    PadPtr stretcherIn(gst_element_get_static_pad(stretcher, "sink"));
    // The probe's user data is a heap copy of the shared_ptr, freed by the destroy notify when the
    // probe goes. The Keeper therefore lives as long as the probe, even if the caller drops the
    // returned pointer.
    gst_pad_add_probe(stretcherIn.get(), GST_PAD_PROBE_TYPE_BUFFER, onBlockLeavingQueue,
                      new std::shared_ptr<Keeper>(keeper),
                      [](gpointer held) { delete static_cast<std::shared_ptr<Keeper> *>(held); });
    return keeper;
}

} // namespace media
