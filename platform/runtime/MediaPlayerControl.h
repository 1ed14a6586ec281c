#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace media {
class MediaPlayer;
}

namespace runtime {

// The media player control hosted on a window. Its own surface is hidden: the
// status panel and the buttons are the listener's whole interface, and a
// second set of transport and mute controls could change the mute setting
// behind the Sound label's back. Its slot is therefore bare window.
//
// `settings()`, `controls()` and `currentMedia()` hand out small views that
// reach the engine afresh on every call; nothing of the engine is kept by the
// caller between statements.
class MediaPlayerControl : public QWidget
{
    Q_OBJECT
public:
    using EngineFactory = std::function<std::unique_ptr<media::MediaPlayer>()>;

    explicit MediaPlayerControl(QWidget *parent = nullptr);
    ~MediaPlayerControl() override;

    // Which engine new controls get; the default is the GStreamer player.
    static void setEngineFactory(EngineFactory factory);

    // Sends the request for `url` now, before the toolkit has loaded; the
    // control that opens the same address first plays its answer. For the
    // program's start, so that the server's slow answer to a new listener
    // overlaps with loading the window.
    static void requestAhead(std::string_view url);

    class Settings
    {
    public:
        explicit Settings(media::MediaPlayer &engine) : m_engine(engine) {}
        int volume() const;
        void setVolume(int volume);
        bool mute() const;
        void setMute(bool mute);

    private:
        media::MediaPlayer &m_engine;
    };

    class Controls
    {
    public:
        explicit Controls(media::MediaPlayer &engine) : m_engine(engine) {}
        void play();
        std::string currentPositionString() const;

    private:
        media::MediaPlayer &m_engine;
    };

    class Media
    {
    public:
        explicit Media(std::string name) : m_name(std::move(name)) {}
        const std::string &name() const { return m_name; }

    private:
        std::string m_name;
    };

    void close();
    std::string URL() const;
    void setURL(const std::string &url);
    std::string status() const;
    bool isPlaying() const;
    Settings settings();
    Controls controls();
    // Fails when no media item is current.
    Media currentMedia();

private:
    media::MediaPlayer &engine() const;

    std::unique_ptr<media::MediaPlayer> m_engine;
};

} // namespace runtime
