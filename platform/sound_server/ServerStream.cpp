#include "platform/sound_server/ServerStream.h"

#include "platform/sound_server/ServerConnection.h"

#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/volume.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <time.h>

namespace soundserver {

namespace {

using std::chrono::milliseconds;

// The server's buffer for a stream (the source is expected to keep a
// request's worth ready). What it holds plays on through a stall
// of the player (a busy machine, a page-in), so half a second covers what
// two busy cores do to a process at normal priority; as a gain change is
// written over what the server holds, its size costs a Sound click nothing.
// The server asks for more once a tenth of a second has room, and each such
// write wakes this thread and the server once: most of what steady playback
// costs. A new stream starts with its first frame and, after running dry,
// starts again with the next one (a stream that waits for a fuller buffer
// would hold back what has arrived); it stops rather than play on through
// a gap, so nothing written late is skipped.
constexpr milliseconds serverBuffer{500};
constexpr milliseconds serverRequest{100};

std::int64_t nowUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void dropOperation(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}

// The audio written lately, as it came (before the gain), kept so that a
// gain change can write what the server holds again.
class History
{
public:
    void reset(std::size_t bytes)
    {
        m_bytes.assign(bytes, 0);
        m_end = 0;
    }
    // `data` was written at [end, end + size).
    void add(const std::uint8_t *data, std::size_t size)
    {
        const std::size_t capacity = m_bytes.size();
        if (capacity == 0)
            return;
        for (std::size_t done = 0; done < size;) {
            const std::size_t at = std::size_t((m_end + std::int64_t(done)) % std::int64_t(capacity));
            const std::size_t run = std::min(size - done, capacity - at);
            std::memcpy(m_bytes.data() + at, data + done, run);
            done += run;
        }
        m_end += std::int64_t(size);
    }
    // The oldest position still kept.
    std::int64_t begin() const { return std::max<std::int64_t>(0, m_end - std::int64_t(m_bytes.size())); }
    std::int64_t end() const { return m_end; }
    void copy(std::int64_t from, std::uint8_t *into, std::size_t size) const
    {
        const std::size_t capacity = m_bytes.size();
        for (std::size_t done = 0; done < size;) {
            const std::size_t at = std::size_t((from + std::int64_t(done)) % std::int64_t(capacity));
            const std::size_t run = std::min(size - done, capacity - at);
            std::memcpy(into + done, m_bytes.data() + at, run);
            done += run;
        }
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_end = 0;
};

void applyGain(void *data, std::size_t bytes, float gain)
{
    if (gain == 1.0f)
        return;
    auto *samples = static_cast<float *>(data);
    for (std::size_t i = 0, n = bytes / sizeof(float); i < n; ++i)
        samples[i] *= gain;
}

} // namespace

class ServerStream::Impl
{
public:
    Impl(const StreamIdentity &identity, AudioSource &source, Events events)
        : m_identity(identity), m_source(source), m_events(std::move(events)),
          m_connection(identity, [this](pa_context_state_t state) { onContextState(state); })
    {
    }

    ~Impl()
    {
        ServerConnection::Lock lock(m_connection);
        m_closing = true; // the owner hears nothing more
        closeStream();
    }

    // Everything below runs on the connection's thread, or under its lock.

    void fill()
    {
        if (m_failed || pa_context_get_state(m_connection.context()) != PA_CONTEXT_READY)
            return;
        const std::optional<AudioFormat> format = m_source.nextFormat();
        if (!format) {
            drainIfFinished();
            return;
        }
        if (!m_stream || *format != m_format) {
            // A new stream for a new format: what the old one held was cut
            // short by the source's own change.
            openStream(*format);
            return;
        }
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        std::size_t room = pa_stream_writable_size(m_stream);
        if (room == std::size_t(-1))
            return;
        while (room > 0) {
            const std::size_t taken = writeOnce(room, PA_SEEK_RELATIVE, [&](std::uint8_t *data, std::size_t size) {
                const std::size_t given = m_source.take(data, size);
                m_history.add(data, given);
                return given;
            });
            if (taken == 0)
                break;
            m_written += std::int64_t(taken);
            room -= taken;
        }
        publishFigures();
        if (!m_source.nextFormat())
            drainIfFinished();
    }

    void finish()
    {
        m_finishing = true;
        fill();
    }

    void setGain(float gain)
    {
        if (gain == m_gain)
            return;
        m_gain = gain;
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        // Where the server reads now is known only from its answer; what it
        // holds from there on is written again once that comes.
        dropOperation(pa_stream_update_timing_info(
            m_stream,
            [](pa_stream *stream, int success, void *self) {
                // On the connection's thread.
                auto *impl = static_cast<Impl *>(self);
                if (success && stream == impl->m_stream)
                    impl->rewriteHeld();
            },
            this));
    }

    milliseconds held() const
    {
        std::lock_guard<std::mutex> lock(m_figuresLock);
        if (m_figures.bytesPerSecond == 0)
            return milliseconds{0};
        const std::int64_t writtenUs = m_figures.written * 1000000 / m_figures.bytesPerSecond;
        std::int64_t heardUs = m_figures.heardUs;
        if (m_figures.playing)
            heardUs += nowUs() - m_figures.atUs;
        // Nothing once all of it is heard.
        return milliseconds(std::max<std::int64_t>(0, writtenUs - heardUs) / 1000);
    }

    const ServerConnection &connection() const { return m_connection; }

private:
    void onContextState(pa_context_state_t state)
    {
        switch (state) {
        case PA_CONTEXT_READY:
            fill();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            fail(pa_strerror(pa_context_errno(m_connection.context())));
            break;
        default:
            break;
        }
    }

    void openStream(const AudioFormat &format)
    {
        closeStream();
        m_format = format;
        m_written = 0;
        m_drainAsked = false;
        const std::size_t perSecond = std::size_t(format.rate) * format.frameBytes();
        const auto bytesOf = [&](milliseconds time) {
            const std::size_t bytes = perSecond * std::size_t(time.count()) / 1000;
            return std::uint32_t(bytes - bytes % format.frameBytes());
        };
        // Enough to write again all the server may hold, and what it had
        // read just before.
        m_history.reset(bytesOf(serverBuffer + serverRequest));

        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, std::uint32_t(format.rate), std::uint8_t(format.channels)};
        pa_channel_map map;
        pa_channel_map_init_extend(&map, unsigned(format.channels), PA_CHANNEL_MAP_DEFAULT);
        pa_proplist *properties = pa_proplist_new();
        ServerConnection::describe(properties, m_identity);
        m_stream = pa_stream_new_with_proplist(m_connection.context(), "Radio Jutrozor", &sampleFormat, &map, properties);
        pa_proplist_free(properties);
        if (!m_stream) {
            fail(pa_strerror(pa_context_errno(m_connection.context())));
            return;
        }
        pa_stream_set_state_callback(m_stream, &Impl::onStreamState, this);
        pa_stream_set_write_callback(
            m_stream, [](pa_stream *, std::size_t, void *self) { static_cast<Impl *>(self)->fill(); }, this);
        pa_stream_set_underflow_callback(m_stream, &Impl::onPlayingChanged, this);
        pa_stream_set_started_callback(m_stream, &Impl::onPlayingChanged, this);
        pa_stream_set_latency_update_callback(m_stream, &Impl::onPlayingChanged, this);

        pa_buffer_attr attributes;
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = bytesOf(serverBuffer);
        attributes.prebuf = std::uint32_t(format.frameBytes());
        attributes.minreq = bytesOf(serverRequest);
        attributes.fragsize = std::uint32_t(-1);
        // A volume and mute given when the stream is made are the stream's
        // own: the server then restores neither. The program's own gain is
        // applied here and never reaches the server, so nothing the listener
        // does with the Sound button is remembered there.
        pa_cvolume volume;
        pa_cvolume_set(&volume, unsigned(format.channels), PA_VOLUME_NORM);
        const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                             | PA_STREAM_START_UNMUTED);
        // No device: the stream follows the server's default output.
        if (pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, &volume, nullptr) < 0)
            fail(pa_strerror(pa_context_errno(m_connection.context())));
    }

    void closeStream()
    {
        if (!m_stream)
            return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_set_started_callback(m_stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        std::lock_guard<std::mutex> lock(m_figuresLock);
        m_figures = {};
    }

    static void onStreamState(pa_stream *stream, void *self)
    {
        // On the connection's thread.
        auto *impl = static_cast<Impl *>(self);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            impl->fill();
            break;
        case PA_STREAM_FAILED:
            impl->fail(pa_strerror(pa_context_errno(impl->m_connection.context())));
            break;
        default:
            break;
        }
    }

    static void onPlayingChanged(pa_stream *, void *self)
    {
        // On the connection's thread.
        static_cast<Impl *>(self)->publishFigures();
    }

    // A gain change: what the server holds from where it reads now is
    // written again over it, with the new gain.
    void rewriteHeld()
    {
        const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
        if (!timing || timing->read_index_corrupt)
            return;
        const std::size_t frame = m_format.frameBytes();
        std::int64_t from = std::clamp<std::int64_t>(timing->read_index, m_history.begin(), m_written);
        from -= from % std::int64_t(frame);
        if (from >= m_written)
            return;
        dropOperation(pa_stream_flush(m_stream, nullptr, nullptr));
        pa_seek_mode_t seek = PA_SEEK_RELATIVE_ON_READ;
        for (std::int64_t at = from; at < m_written;) {
            const std::size_t copied = writeOnce(std::size_t(m_written - at), seek,
                                                 [&](std::uint8_t *data, std::size_t size) {
                                                     m_history.copy(at, data, size);
                                                     return size;
                                                 });
            if (copied == 0)
                break;
            seek = PA_SEEK_RELATIVE;
            at += std::int64_t(copied);
        }
        publishFigures();
    }

    // One write of up to `wanted` bytes, in whole frames, into the server's
    // own memory: `put` fills it as it came and says how much it put there,
    // and the gain is applied on the way. Returns what was written.
    template<typename Put>
    std::size_t writeOnce(std::size_t wanted, pa_seek_mode_t seek, Put put)
    {
        const std::size_t frame = m_format.frameBytes();
        void *data = nullptr;
        std::size_t size = wanted;
        if (pa_stream_begin_write(m_stream, &data, &size) < 0 || !data)
            return 0;
        size = std::min(size, wanted);
        size -= size % frame;
        const std::size_t filled = size > 0 ? put(static_cast<std::uint8_t *>(data), size) : 0;
        if (filled == 0) {
            pa_stream_cancel_write(m_stream);
            return 0;
        }
        applyGain(data, filled, m_gain);
        return pa_stream_write(m_stream, data, filled, nullptr, 0, seek) < 0 ? 0 : filled;
    }

    void drainIfFinished()
    {
        if (!m_finishing || m_drainAsked)
            return;
        if (m_stream && pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        m_drainAsked = true;
        if (!m_stream) {
            if (!m_closing && m_events.drained)
                m_events.drained();
            return;
        }
        dropOperation(pa_stream_drain(
            m_stream,
            [](pa_stream *stream, int, void *self) {
                // On the connection's thread.
                auto *impl = static_cast<Impl *>(self);
                if (stream == impl->m_stream && !impl->m_closing && impl->m_events.drained)
                    impl->m_events.drained();
            },
            this));
    }

    void fail(const std::string &why)
    {
        if (std::exchange(m_failed, true) || m_closing)
            return;
        if (m_events.failed)
            m_events.failed(why);
    }

    // What held() reads from other threads: how much was written, and how
    // far the server has played by its own clock, interpolated by libpulse.
    void publishFigures()
    {
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        pa_usec_t heard = 0;
        if (pa_stream_get_time(m_stream, &heard) < 0)
            return;
        const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
        std::lock_guard<std::mutex> lock(m_figuresLock);
        m_figures.bytesPerSecond = std::int64_t(m_format.rate) * std::int64_t(m_format.frameBytes());
        m_figures.written = m_written;
        m_figures.heardUs = std::int64_t(heard);
        m_figures.atUs = nowUs();
        m_figures.playing = timing && timing->playing && !pa_stream_is_corked(m_stream);
    }

    const StreamIdentity m_identity;
    AudioSource &m_source;
    const Events m_events;
    pa_stream *m_stream = nullptr;
    AudioFormat m_format;
    std::int64_t m_written = 0; // bytes since the stream began
    History m_history;
    float m_gain = 1.0f;
    bool m_finishing = false;
    bool m_drainAsked = false;
    bool m_failed = false;
    bool m_closing = false;

    struct Figures
    {
        std::int64_t bytesPerSecond = 0; // 0: no stream yet
        std::int64_t written = 0;
        std::int64_t heardUs = 0;
        std::int64_t atUs = 0;
        bool playing = false;
    };
    mutable std::mutex m_figuresLock;
    Figures m_figures;

    // Last: its thread calls into the members above until it is stopped.
    ServerConnection m_connection;
};

ServerStream::ServerStream(const StreamIdentity &identity, AudioSource &source, Events events)
    : d(std::make_unique<Impl>(identity, source, std::move(events)))
{
}

ServerStream::~ServerStream() = default;

void ServerStream::moreAvailable()
{
    // While the server holds plenty, its own requests take the audio, a
    // tenth of a second at a time: written as each block came, a stretched
    // stream's 10 ms blocks cost a wake-up of this thread and the server's
    // each.
    if (d->held() >= serverBuffer / 2)
        return;
    ServerConnection::Lock lock(d->connection());
    d->fill();
}

void ServerStream::finish()
{
    ServerConnection::Lock lock(d->connection());
    d->finish();
}

void ServerStream::setGain(float gain)
{
    ServerConnection::Lock lock(d->connection());
    d->setGain(gain);
}

std::chrono::milliseconds ServerStream::held() const
{
    return d->held();
}

} // namespace soundserver
