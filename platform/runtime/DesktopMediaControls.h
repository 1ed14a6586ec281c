#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <memory>

namespace runtime {

class Form;
class Image;
class MediaPlayerControl;

// The desktop's media controls for a window with a media player: the player
// published on the session bus as an MPRIS 2 media player, so that sound
// menus, media keys and tools such as playerctl see what it plays and can
// start it, raise its window and quit it.
//
// Everything it shows is a reading of the window's player; the commands it
// accepts are the window's own picture buttons, clicked as a mouse clicks
// them: the window description names the picture that answers Play and the
// one that answers Quit (Image::mediaCommand).
class DesktopMediaControls : public QObject
{
    Q_OBJECT
public:
    // Publishes the window's player. Without a session bus, or when the
    // window has no player, there is nothing to publish and nothing is
    // returned; the program goes on as before.
    static std::unique_ptr<DesktopMediaControls> publish(Form &window);
    ~DesktopMediaControls() override;

    // What the adaptors read.
    bool can(const QString &command) const;
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong position() const;
    double volume() const;

    // What the adaptors run.
    void click(const QString &command);
    void raiseWindow();

private:
    explicit DesktopMediaControls(Form &window, MediaPlayerControl &player);
    Image *pictureFor(const QString &command) const;
    void readPlayer();
    void announce(const QVariantMap &changed);

    QPointer<Form> m_window;
    QPointer<MediaPlayerControl> m_player;
    QString m_busName;
    QTimer m_reading;
    bool m_playing = false;
    QString m_title;
};

} // namespace runtime
