#pragma once

#include "platform/gstreamer/GstHandles.h"
#include "platform/media/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace gstbase {
class BusWatch;
} // namespace gstbase

namespace media {

struct SourceProbe;

// One connection to the station, from its answer's body to the audio bytes
// alone: the pipeline
//   fdsrc [-> capsfilter] -> fakesink
// for the body of an answer read on a socket of our own (every plain-HTTP
// attempt), with souphttpsrc in place of the first two for what our own
// request does not serve (HTTPS, host names, a proxy). The ICY metadata is
// read for titles and taken out on the way; the audio goes to `audio`, on
// the source's streaming thread (StationPlayback's feed). Also its bus as
// seen from the user-interface thread. A reconnect is a new
// StreamConnection: nothing of a broken connection is reused.
class StreamConnection
{
public:
    using MessageHandler = std::function<void(GstMessage *)>;
    using AudioHandler = std::function<void(std::span<const std::uint8_t>)>;

    // An answer whose head has been read: the body follows on `socket`.
    struct Answered
    {
        UniqueFd socket;
        std::size_t icyInterval = 0; // 0: no ICY metadata
        std::chrono::steady_clock::time_point sentAt;
    };

    // Throws platform::Error when an element is missing.
    StreamConnection(const std::string &url, AudioHandler audio, MessageHandler onMessage,
                     std::optional<Answered> answered = std::nullopt);
    ~StreamConnection();

    StreamConnection(const StreamConnection &) = delete;
    StreamConnection &operator=(const StreamConnection &) = delete;

    // Asks the worker thread for PLAYING: the bytes are taken as they come.
    void start();

    bool isSource(GstObject *object) const;
    bool hasIcyMetadata() const;
    // Since the attempt began (its request, where it was sent ahead).
    std::chrono::milliseconds age() const;

private:
    GstElement *addSource(const std::string &url, std::optional<Answered> &answered);

    gsthandles::ElementPtr m_pipeline;
    GstElement *m_source = nullptr; // owned by the pipeline
    std::unique_ptr<gstbase::BusWatch> m_bus;
    std::shared_ptr<SourceProbe> m_probe;
    gint64 m_createdUs;
};

} // namespace media
