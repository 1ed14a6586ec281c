#include "platform/gstreamer/ServerOutput.h"

#include "platform/sound_server/ServerStream.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

namespace gstbase {

using namespace gsthandles;

namespace {

struct SampleUnref
{
    void operator()(GstSample *sample) const { gst_sample_unref(sample); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

// What the sound server is given: what the stretcher makes, in as many
// channels and at whatever rate the station sends, within what any sound
// card plays.
// What the appsink keeps ready for the sound server's next request.
constexpr GstClockTime readyNs = 120 * GST_MSECOND;

CapsPtr outputCaps()
{
    return CapsPtr(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                       "interleaved", "rate", GST_TYPE_INT_RANGE, 1, maxOutputRate, "channels",
                                       GST_TYPE_INT_RANGE, 1, maxOutputChannels, nullptr));
}

std::optional<soundserver::AudioFormat> formatOf(GstCaps *caps)
{
    GstAudioInfo info;
    if (!caps || !gst_audio_info_from_caps(&info, caps) || GST_AUDIO_INFO_FORMAT(&info) != GST_AUDIO_FORMAT_F32LE)
        return std::nullopt;
    return soundserver::AudioFormat{GST_AUDIO_INFO_RATE(&info), GST_AUDIO_INFO_CHANNELS(&info)};
}

} // namespace

class ServerOutput::Impl final : public soundserver::AudioSource
{
public:
    Impl(ElementPtr sink, const soundserver::StreamIdentity &identity, std::function<void()> drained)
        : m_sink(std::move(sink)),
          m_stream(identity, *this, {[this](const std::string &why) { postError(why); }, std::move(drained)})
    {
    }

    // The sound server's side: on its connection's thread, or under its lock.

    std::optional<soundserver::AudioFormat> nextFormat() override
    {
        if (!m_current && !pullNext())
            return std::nullopt;
        return m_currentFormat;
    }

    std::size_t take(void *into, std::size_t bytes) override
    {
        auto *out = static_cast<std::uint8_t *>(into);
        std::size_t given = 0;
        const std::optional<soundserver::AudioFormat> format = m_currentFormat;
        while (given < bytes) {
            if (!m_current && !pullNext())
                break;
            // A new format is the next stream's: this one ends here.
            if (m_currentFormat != format)
                break;
            // An empty block (a gap the stretcher passed on) maps to no memory.
            const std::size_t run = std::min(bytes - given, m_current.map.size - m_current.offset);
            if (run > 0)
                std::memcpy(out + given, m_current.map.data + m_current.offset, run);
            given += run;
            m_current.offset += run;
            if (m_current.offset == m_current.map.size)
                m_current.release();
        }
        m_waitingBytes -= std::int64_t(given);
        return given;
    }

    // The appsink's side, on the streaming thread.

    void onIncoming(GstBuffer *buffer)
    {
        m_waitingBytes += std::int64_t(gst_buffer_get_size(buffer));
        // The sound server asks for a tenth of a second at a time; the
        // appsink keeps that much ready, however short the stretcher's
        // blocks are (10 ms while it starts, 150 ms once settled).
        const GstClockTime duration = GST_BUFFER_DURATION(buffer);
        if (!GST_CLOCK_TIME_IS_VALID(duration) || duration == 0)
            return;
        const guint wanted = std::clamp<guint>(guint(readyNs / duration) + 2, 2, 16);
        if (wanted != m_maxBlocks) {
            m_maxBlocks = wanted;
            g_object_set(m_sink.get(), "max-buffers", wanted, nullptr);
        }
    }

    void onFormat(GstCaps *caps)
    {
        if (const std::optional<soundserver::AudioFormat> format = formatOf(caps))
            m_bytesPerSecond = std::int64_t(format->rate) * std::int64_t(format->frameBytes());
    }

    std::chrono::milliseconds held() const
    {
        const std::int64_t perSecond = m_bytesPerSecond;
        const std::int64_t waiting = perSecond > 0 ? std::max<std::int64_t>(0, m_waitingBytes) * 1000 / perSecond : 0;
        return m_stream.held() + std::chrono::milliseconds(waiting);
    }

    GstElement *sink() const { return m_sink.get(); }
    soundserver::ServerStream &stream() { return m_stream; }

private:
    bool pullNext()
    {
        SamplePtr sample(gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink.get()), 0));
        if (!sample || !m_current.hold(std::move(sample)))
            return false;
        GstCaps *caps = gst_sample_get_caps(m_current.sample.get());
        if (caps != m_lastCaps) {
            m_lastCaps = caps; // compared only, never followed
            m_currentFormat = formatOf(caps);
        }
        return true;
    }

    // On the connection's thread: the sound server went away, or would not
    // take the stream.
    void postError(const std::string &why)
    {
        GError *error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_WRITE,
                                            "The sound server cannot be reached");
        gst_element_post_message(m_sink.get(),
                                 gst_message_new_error(GST_OBJECT(m_sink.get()), error, ("sound server: " + why).c_str()));
        g_error_free(error);
    }

    ElementPtr m_sink;
    guint m_maxBlocks = 2; // the streaming thread only
    std::atomic<std::int64_t> m_waitingBytes{0};
    std::atomic<std::int64_t> m_bytesPerSecond{0};
    // The block being taken, mapped; the sound server's side only, as the
    // two below.
    struct Current
    {
        SamplePtr sample;
        GstMapInfo map{};
        std::size_t offset = 0;
        explicit operator bool() const { return bool(sample); }
        bool hold(SamplePtr next)
        {
            release();
            GstBuffer *buffer = gst_sample_get_buffer(next.get());
            if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
                return false;
            sample = std::move(next);
            offset = 0;
            return true;
        }
        void release()
        {
            if (sample)
                gst_buffer_unmap(gst_sample_get_buffer(sample.get()), &map);
            sample.reset();
        }
        ~Current() { release(); }
    } m_current;
    std::optional<soundserver::AudioFormat> m_currentFormat;
    const GstCaps *m_lastCaps = nullptr;
    // Last: its thread takes from the members above until it is stopped.
    soundserver::ServerStream m_stream;
};

namespace {

using OutputRef = std::weak_ptr<ServerOutput>;

} // namespace

ServerOutput::ServerOutput() = default;
ServerOutput::~ServerOutput() = default;

std::shared_ptr<ServerOutput> ServerOutput::make(GstElement *pipeline, const soundserver::StreamIdentity &identity,
                                                 std::function<void()> drained)
{
    ElementPtr sink = makeElement("appsink");
    if (!sink || !gst_bin_add(GST_BIN(pipeline), sink.get())) // the bin takes a reference of its own
        return nullptr;
    CapsPtr caps = outputCaps();
    // Played as it comes: the sound server keeps the time. A few blocks
    // wait at most (see onIncoming), so the decoded queue in front, not the
    // appsink, holds the margin the engine keeps.
    g_object_set(sink.get(), "caps", caps.get(), "sync", FALSE, "max-buffers", 2u, "drop", FALSE,
                 "enable-last-sample", FALSE, "qos", FALSE, nullptr);

    std::shared_ptr<ServerOutput> output(new ServerOutput);
    GstElement *element = sink.get();
    output->d = std::make_unique<Impl>(std::move(sink), identity, std::move(drained));

    // The appsink's callbacks and probe hold the output weakly: it goes
    // with its owner, whatever the streaming threads are doing then.
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *, gpointer data) -> GstFlowReturn {
        // On the streaming thread.
        if (const std::shared_ptr<ServerOutput> self = static_cast<OutputRef *>(data)->lock())
            self->d->stream().moreAvailable();
        return GST_FLOW_OK;
    };
    callbacks.eos = [](GstAppSink *, gpointer data) {
        // On the streaming thread.
        if (const std::shared_ptr<ServerOutput> self = static_cast<OutputRef *>(data)->lock())
            self->d->stream().finish();
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(element), &callbacks, new OutputRef(output),
                               [](gpointer data) { delete static_cast<OutputRef *>(data); });

    PadPtr input(gst_element_get_static_pad(element, "sink"));
    gst_pad_add_probe(
        input.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            // On the streaming thread: what enters the appsink, counted until
            // the sound server takes it.
            const std::shared_ptr<ServerOutput> self = static_cast<OutputRef *>(data)->lock();
            if (!self)
                return GST_PAD_PROBE_OK;
            if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
                self->d->onIncoming(GST_PAD_PROBE_INFO_BUFFER(info));
            } else if (GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info); GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
                GstCaps *eventCaps = nullptr;
                gst_event_parse_caps(event, &eventCaps);
                self->d->onFormat(eventCaps);
            }
            return GST_PAD_PROBE_OK;
        },
        new OutputRef(output), [](gpointer data) { delete static_cast<OutputRef *>(data); });
    return output;
}

GstElement *ServerOutput::element() const
{
    return d->sink();
}

void ServerOutput::setGain(double gain)
{
    d->stream().setGain(float(gain));
}

std::chrono::milliseconds ServerOutput::held() const
{
    return d->held();
}

} // namespace gstbase
