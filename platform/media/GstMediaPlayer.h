#pragma once

#include "platform/media/MediaPlayer.h"

#include <chrono>
#include <memory>

namespace media {

// The media player on GStreamer: plays an HTTP/ICY radio stream (MP3, AAC,
// Ogg Vorbis/Opus) to the desktop's sound server and recovers by itself when
// the station drops out. Lives on the user-interface thread, which needs a
// running Qt event loop; no call waits for the network or the pipeline.
class GstMediaPlayer : public MediaPlayer
{
public:
    enum class AudioOutput {
        SoundServer, // the desktop's sound server (PulseAudio or PipeWire's pulse)
        Discard,     // a clock-synchronised null sink, for tests of the engine alone
    };

    struct Options
    {
        bool autoStart = true; // setURL() starts connecting at once
        AudioOutput output = AudioOutput::SoundServer;
    };

    GstMediaPlayer();
    explicit GstMediaPlayer(const Options &options);
    ~GstMediaPlayer() override;

    GstMediaPlayer(const GstMediaPlayer &) = delete;
    GstMediaPlayer &operator=(const GstMediaPlayer &) = delete;

    void close() override;
    void setURL(const std::string &url) override;
    std::string URL() const override;
    void play() override;
    std::string currentPositionString() const override;
    int volume() const override;
    void setVolume(int volume) override;
    bool mute() const override;
    void setMute(bool mute) override;
    std::string status() const override;
    bool isPlaying() const override;
    std::string currentMediaName() const override;

    // The margin against the network: decoded audio waiting in front of the
    // sound output, what the sound output still holds, and the tempo it
    // plays at (1.0: as the station sends; below while the margin grows,
    // above while it is brought back).
    struct Margin
    {
        std::chrono::milliseconds queued{0};
        std::chrono::milliseconds inOutput{0};
        double tempo = 1.0;
    };
    Margin margin() const;

    // State changes and teardowns of earlier connections still being carried
    // out off the user-interface thread (0 once everything has settled).
    static int pendingPipelineJobs();

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

// The player the window runtime hosts, in its design-time configuration:
// autoStart on, volume 50, mute off, no address, no error dialogs.
std::unique_ptr<MediaPlayer> createMediaPlayer();

} // namespace media
