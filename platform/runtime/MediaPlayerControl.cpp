/*
 * Wraps one media engine per control, made by a program-wide replaceable factory, and forwards
 * every property and command to it through engine(), which throws when no engine could be made.
 * The nested views hold a reference to the engine rather than a copy, so they stay usable only
 * while the control lives.
 */
#include "platform/runtime/MediaPlayerControl.h"

#include "platform/media/StationRequest.h"
#include "platform/media/GstMediaPlayer.h"
#include "platform/media/MediaPlayer.h"
#include "platform/Error.h"
#include "platform/runtime/Logging.h"


namespace runtime {

namespace {

// A function-local static: the default exists from first use, and a replacement set later serves
// every control built after it.
MediaPlayerControl::EngineFactory &engineFactory()
{
    static MediaPlayerControl::EngineFactory factory = [] { return media::createMediaPlayer(); };
    return factory;
}

} // namespace

MediaPlayerControl::MediaPlayerControl(QWidget *parent) : QWidget(parent)
{
    hide();
    try {
        // Called once per control; a factory that throws leaves m_engine empty.
        m_engine = engineFactory()();
    } catch (const std::exception &error) {
        // The window is still built; every operation on the player fails.
        qCWarning(lcRuntime, "media player unavailable: %s", error.what());
    }
}

MediaPlayerControl::~MediaPlayerControl() = default;

void MediaPlayerControl::setEngineFactory(EngineFactory factory)
{
    engineFactory() = std::move(factory);
}

void MediaPlayerControl::requestAhead(std::string_view url)
{
    media::sendFirstRequest(std::string(url));
}

media::MediaPlayer &MediaPlayerControl::engine() const
{
    // Every forwarding method comes through here, so without an engine each one throws this error
    // instead of reaching a null pointer.
    if (!m_engine)
        throw platform::Error("The media player is not available");
    return *m_engine;
}

void MediaPlayerControl::close() { engine().close(); }
std::string MediaPlayerControl::URL() const { return engine().URL(); }
void MediaPlayerControl::setURL(const std::string &url) { engine().setURL(url); }
std::string MediaPlayerControl::status() const { return engine().status(); }
bool MediaPlayerControl::isPlaying() const { return engine().isPlaying(); }

MediaPlayerControl::Settings MediaPlayerControl::settings() { return Settings(engine()); }
MediaPlayerControl::Controls MediaPlayerControl::controls() { return Controls(engine()); }
// The name is stored in the Media view as its own string.
MediaPlayerControl::Media MediaPlayerControl::currentMedia() { return Media(engine().currentMediaName()); }

int MediaPlayerControl::Settings::volume() const { return m_engine.volume(); }
void MediaPlayerControl::Settings::setVolume(int volume) { m_engine.setVolume(volume); }
bool MediaPlayerControl::Settings::mute() const { return m_engine.mute(); }
void MediaPlayerControl::Settings::setMute(bool mute) { m_engine.setMute(mute); }

void MediaPlayerControl::Controls::play() { m_engine.play(); }
std::string MediaPlayerControl::Controls::currentPositionString() const
{
    return m_engine.currentPositionString();
}

} // namespace runtime
