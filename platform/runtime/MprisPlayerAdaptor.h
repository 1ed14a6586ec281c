#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace runtime {

class DesktopMediaControls;

// The MPRIS 2 player interface. The program can start its station and pause
// it (the Sound button's mute) and nothing more: no stop, seek, skip, rate or
// volume control, so those capabilities read false and their methods do
// nothing.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(double Rate READ one)
    Q_PROPERTY(double MinimumRate READ one)
    Q_PROPERTY(double MaximumRate READ one)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanControl READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
public:
    explicit MprisPlayerAdaptor(DesktopMediaControls *controls);

    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong position() const;
    double volume() const;
    double one() const { return 1.0; }
    bool canPlay() const;
    bool canPause() const;
    bool no() const { return false; }

public slots:
    void Play();
    void PlayPause();
    void Pause();
    void Stop() {}
    void Next() {}
    void Previous() {}
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath &, qlonglong) {}
    void OpenUri(const QString &) {}

signals:
    void Seeked(qlonglong position);

private:
    DesktopMediaControls &m_controls;
};

} // namespace runtime
