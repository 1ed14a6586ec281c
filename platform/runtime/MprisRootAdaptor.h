#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>

namespace runtime {

class DesktopMediaControls;

// The MPRIS 2 root interface: who the player is and what its window can do.
class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool CanSetFullscreen READ no)
    Q_PROPERTY(bool Fullscreen READ no)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    explicit MprisRootAdaptor(DesktopMediaControls *controls);

    QString identity() const;
    QString desktopEntry() const;
    bool canQuit() const;
    bool canRaise() const { return true; }
    bool no() const { return false; }
    // The player opens only its station, never an address handed to it.
    QStringList none() const { return {}; }

public slots:
    void Raise();
    void Quit();

private:
    DesktopMediaControls &m_controls;
};

} // namespace runtime
