#pragma once

#include <string>

namespace media {

// The operations the program uses of its embedded media player. Every call
// comes from the user-interface thread and returns at once: nothing here waits
// for the network or for a pipeline. Any call may throw platform::Error.
class MediaPlayer
{
public:
    virtual ~MediaPlayer() = default;

    // What is open is closed; playback stops; automatic reconnects stop.
    virtual void close() = 0;
    // Opens the address; with autoStart on, it starts connecting at once.
    virtual void setURL(const std::string &url) = 0;
    virtual std::string URL() const = 0;

    // controls.*
    virtual void play() = 0;
    // "MM:SS", "H:MM:SS" past an hour, empty when nothing plays.
    virtual std::string currentPositionString() const = 0;

    // settings.*: volume 0..100 on a perceptual scale; mute independent of volume.
    virtual int volume() const = 0;
    virtual void setVolume(int volume) = 0;
    virtual bool mute() const = 0;
    virtual void setMute(bool mute) = 0;

    // The status text a listener reads ("Ready", "Connecting...", "Playing", ...).
    virtual std::string status() const = 0;
    // Whether the stream is heard, or held only to refill after it was: what
    // the desktop's media controls show as playing.
    virtual bool isPlaying() const = 0;

    // currentMedia.name: StreamTitle, else station name, else the address.
    // Throws platform::Error when no media item is current.
    virtual std::string currentMediaName() const = 0;
};

} // namespace media
