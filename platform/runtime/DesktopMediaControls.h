#pragma once

#include "platform/runtime/Events.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <memory>

namespace runtime {

class Form;
class MediaPlayerControl;

// The desktop's media controls for a window with a media player: the player
// published on the session bus as an MPRIS 2 media player, so that sound
// menus, media keys and tools such as playerctl see what it plays and can
// start and pause it, raise its window and quit it.
//
// Everything it shows is a reading of the window's player; the commands it
// accepts are the window's media command events (Form::media), which decide
// what each command does there.
class DesktopMediaControls : public QObject
{
    Q_OBJECT
public:
    // Publishes the window's player. Without a session bus, or when the
    // window has no player, there is nothing to publish and nothing is
    // returned; the program goes on as before.
    static std::unique_ptr<DesktopMediaControls> publish(Form &window);
    ~DesktopMediaControls() override;

    enum class Command { Play, Pause, PlayPause, Quit };

    // What the adaptors read.
    bool can(Command command) const;
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong position() const;
    double volume() const;

    // What the adaptors run.
    void run(Command command);
    void raiseWindow();

private:
    explicit DesktopMediaControls(Form &window, MediaPlayerControl &player);
    const Event *handlerFor(Command command) const;
    void readPlayer();
    void announce(const QVariantMap &changed);

    QPointer<Form> m_window;
    QPointer<MediaPlayerControl> m_player;
    QString m_busName;
    QTimer m_reading;
    QString m_status;
    QString m_title;
};

} // namespace runtime
