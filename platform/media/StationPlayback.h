#pragma once

#include "platform/gstreamer/GstHandles.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace gstbase {
class BusWatch;
class PipelineWorker;
class ServerOutput;
} // namespace gstbase

namespace media {

class MarginKeeper;
struct DecodedProbe;
class PlaybackFeed;

// The worker that carries out every pipeline's state changes, so the
// user-interface thread never waits for one.
gstbase::PipelineWorker &pipelineChanges();

// What plays a station for as long as the listener hears it, across its
// connections: the pipeline
//   appsrc -> decodebin -> queue2 -> audioconvert -> scaletempo -> audioresample
//     -> appsink -> our own stream at the sound server
// fed with the audio bytes of one connection after another
// (StreamConnection), ICY metadata taken out. decodebin plugs a parser and a
// decoder. A connection that breaks leaves the decoder, the queued audio and
// the sound server's stream as they are; the next one's bytes join the
// last ones where its burst takes them up (SplicedStream), so the decoder
// sees one stream, and what it held across the break is heard.
//
// Teardown order, written once in the destructor: stop reading the bus and
// flush it, then hand the pipeline to the worker thread that sets it to NULL
// and drops it. Nothing here waits for that.
class StationPlayback
{
public:
    using MessageHandler = std::function<void(GstMessage *)>;
    // Called on a connection's streaming thread with its audio bytes.
    using Feed = std::function<void(std::span<const std::uint8_t>)>;

    // Throws platform::Error when an element is missing.
    StationPlayback(bool discardAudio, MessageHandler onMessage);
    ~StationPlayback();

    StationPlayback(const StationPlayback &) = delete;
    StationPlayback &operator=(const StationPlayback &) = delete;

    // Where the next connection's bytes go; what an earlier connection's
    // feed still brings is dropped from now on.
    Feed beginConnection();
    // The station's stream has ended: what is queued plays out, and the
    // pipeline then posts its end of stream (or, for bytes too few to be
    // audio, type finding says what they are).
    void endOfStream();
    bool ended() const { return m_ended; }
    // Whether a new connection's bytes can still be joined to the old ones:
    // not once a connection began another Ogg stream (see SplicedStream).
    bool joinsConnections() const;

    // Asks the worker thread for PLAYING (true) or PAUSED (false).
    void run(bool play);
    bool running() const { return m_running; }
    // The sound output ran dry: holds the pipeline until the queue holds the
    // larger amount the policy asks for after a dropout.
    void pauseToRefill();

    void setVolume(double linear, bool mute);

    bool isPipeline(GstObject *object) const;
    bool isQueue(GstObject *object) const;
    bool isInSoundOutput(GstObject *object) const;

    // Read on the user-interface thread, written by the streaming threads.
    bool receivedAudio() const;
    std::chrono::milliseconds sinceLastAudio() const; // since the start when none came yet
    // The decoded audio waiting for the sound output, what the sound output
    // still holds, and the tempo it plays at.
    std::chrono::milliseconds queuedAudio() const;
    std::chrono::milliseconds inOutput() const;
    double tempo() const;

private:
    GstElement *addDecoder(GstElement *received);
    void addQueue(GstElement *decoder);
    void addOutput(bool discardAudio);
    void watchTheAudio();

    gsthandles::ElementPtr m_pipeline;
    GstElement *m_source = nullptr; // these are owned by the pipeline
    GstElement *m_queue = nullptr;
    GstElement *m_sink = nullptr;
    std::unique_ptr<gstbase::BusWatch> m_bus;
    std::shared_ptr<PlaybackFeed> m_feed;
    std::shared_ptr<DecodedProbe> m_probe;
    std::shared_ptr<gstbase::ServerOutput> m_output; // null when the audio is discarded
    std::shared_ptr<MarginKeeper> m_margin;
    bool m_running = false;
    bool m_ended = false;
    gint64 m_createdUs;
};

} // namespace media
