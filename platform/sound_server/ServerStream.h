#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace soundserver {

// Who one of the program's streams is to the desktop's sound server. Both
// PulseAudio (module-stream-restore) and PipeWire (WirePlumber) remember
// volume and mute per stream, keyed by these properties; a stream of its own
// keeps what the listener or another stream did from following it into the
// next run.
struct StreamIdentity
{
    // WirePlumber's key, as no media role is given; PulseAudio's
    // (module-stream-restore.id) is made from it.
    const char *applicationId;
};

// The station's stream, and the program's own sounds (the jingle).
extern const StreamIdentity stationStream;
extern const StreamIdentity programSounds;

// What the program plays: 32-bit float samples, interleaved, as its
// stretcher makes them.
struct AudioFormat
{
    int rate = 0;
    int channels = 0;
    bool operator==(const AudioFormat &) const = default;
    std::size_t frameBytes() const { return std::size_t(channels) * sizeof(float); }
};

// Where a stream takes its audio from; it keeps a tenth of a second ready
// where it can, which the server asks for at once. Called on the stream's own thread,
// or on whichever thread calls ServerStream::moreAvailable(), never on two
// at once; neither call may wait for anything.
class AudioSource
{
public:
    virtual ~AudioSource() = default;
    // The format of the audio to take next; nothing while none is there.
    virtual std::optional<AudioFormat> nextFormat() = 0;
    // Copies up to `bytes` (whole frames) of audio in nextFormat() into
    // `into`; returns how much it copied, 0 when none is there now.
    virtual std::size_t take(void *into, std::size_t bytes) = 0;
};

// One stream of ours at the desktop's sound server (PulseAudio, or PipeWire
// through its pulse server), through libpulse's asynchronous API on a thread
// of its own. It plays what its source has as soon as it has it, keeps the
// server's buffer filled from it, and knows from the server's own timing
// what the server holds. A gain change reaches what the server already holds
// too, so it is heard at once. Nothing here waits for the server.
class ServerStream
{
public:
    struct Events
    {
        // The server went away, or refused the stream; once, on the stream's
        // thread. The stream plays nothing more.
        std::function<void(const std::string &why)> failed;
        // Everything was played after finish(); once, on the stream's thread.
        std::function<void()> drained;
    };

    // `source` must outlive the stream. Connects at once, without waiting.
    ServerStream(const StreamIdentity &identity, AudioSource &source, Events events);
    // Stops the stream's thread; what the server still holds is dropped.
    ~ServerStream();

    ServerStream(const ServerStream &) = delete;
    ServerStream &operator=(const ServerStream &) = delete;

    // The source has more audio: writes what the server has room for now,
    // if it is running short. Any thread but the stream's own.
    void moreAvailable();
    // No more audio will come: plays what is left, then `drained`.
    void finish();
    // Scales what is played from now on, including what the server holds
    // already (1: as it comes). Any thread.
    void setGain(float gain);
    // What was written and not heard yet, by the server's own timing. Any
    // thread.
    std::chrono::milliseconds held() const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace soundserver
