#pragma once

#include "platform/gstreamer/GstHandles.h"
#include "platform/media/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gstbase {
class BusWatch;
class PipelineWorker;
class ServerOutput;
} // namespace gstbase

namespace media {

struct StreamProbe;
class MarginKeeper;

// One attempt at playing a stream: the pipeline
//   fdsrc [-> capsfilter] -> decodebin -> queue2 -> audioconvert -> scaletempo -> audioresample
//     -> appsink -> our own stream at the sound server
// for the body of an answer read on a socket of our own (every plain-HTTP
// attempt), with souphttpsrc in place of the first two for what our own
// request does not serve (HTTPS, host names, a proxy); decodebin plugs
// icydemux, a parser and a decoder. Also its bus as seen from the
// user-interface thread, and what the streaming threads observe. A reconnect
// is a new StreamConnection: nothing of a failed attempt is reused.
//
// Teardown order, written once in the destructor: stop reading the bus and
// flush it, then hand the pipeline to the worker thread that sets it to NULL
// and drops it. Nothing here waits for that.
class StreamConnection
{
public:
    using MessageHandler = std::function<void(GstMessage *)>;

    // An answer whose head has been read: the body follows on `socket`.
    struct Answered
    {
        UniqueFd socket;
        std::size_t icyInterval = 0; // 0: no ICY metadata
        std::chrono::steady_clock::time_point sentAt;
    };

    // Throws platform::Error when an element is missing.
    StreamConnection(const std::string &url, bool discardAudio, MessageHandler onMessage,
                     std::optional<Answered> answered = std::nullopt);
    ~StreamConnection();

    StreamConnection(const StreamConnection &) = delete;
    StreamConnection &operator=(const StreamConnection &) = delete;

    // Asks the worker thread for PLAYING (true) or PAUSED (false).
    void run(bool play);
    bool running() const { return m_running; }
    // The sound output ran dry: holds the pipeline until the queue holds the
    // larger amount the policy asks for after a dropout.
    void pauseToRefill();

    void setVolume(double linear, bool mute);

    bool isPipeline(GstObject *object) const;
    bool isQueue(GstObject *object) const;
    bool isSource(GstObject *object) const;
    bool isInSoundOutput(GstObject *object) const;

    // Read on the user-interface thread, written by the streaming threads.
    bool receivedAudio() const;
    std::chrono::milliseconds sinceLastAudio() const; // since the start when none came yet
    bool hasIcyMetadata() const;
    // The decoded audio waiting for the sound output, what the sound output
    // still holds, and the tempo it plays at.
    std::chrono::milliseconds queuedAudio() const;
    std::chrono::milliseconds inOutput() const;
    double tempo() const;

    // The worker that carries out every connection's state changes.
    static gstbase::PipelineWorker &stateChanges();

private:
    GstElement *addSource(const std::string &url, std::optional<Answered> &answered);
    GstElement *addDecoder(GstElement *received);
    void addQueue(GstElement *decoder);
    void addOutput(bool discardAudio);
    void watchTheData(GstElement *received);

    gsthandles::ElementPtr m_pipeline;
    GstElement *m_source = nullptr; // these are owned by the pipeline
    GstElement *m_queue = nullptr;
    GstElement *m_sink = nullptr;
    std::unique_ptr<gstbase::BusWatch> m_bus;
    std::shared_ptr<StreamProbe> m_probe;
    std::shared_ptr<gstbase::ServerOutput> m_output; // null when the audio is discarded
    std::shared_ptr<MarginKeeper> m_margin;
    bool m_running = false;
    gint64 m_createdUs;
};

} // namespace media
