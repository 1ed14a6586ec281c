#include "platform/runtime/DesktopMediaControls.h"

#include "platform/runtime/Form.h"
#include "platform/runtime/MediaPlayerControl.h"
#include "platform/runtime/MprisPlayerAdaptor.h"
#include "platform/runtime/MprisRootAdaptor.h"
#include "platform/runtime/PlaybackReading.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <exception>

namespace runtime {

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kBusName = QStringLiteral("org.mpris.MediaPlayer2.RadioJutrozorPro");
// The station is one endless track; its id never changes.
const QString kTrackId = QStringLiteral("/ba/radiojutrozor/RadioJutrozorPro/Station");
const QString kAlbum = QStringLiteral("Radio Jutrozor");

// A title change reaches the desktop within a second at this pace, and each
// reading copies two short texts the player keeps ready. The readings are
// coarse, like the windows' timers, so they fall on wake-ups the program has
// anyway.
constexpr int kReadingIntervalMs = 500;

// The program's icon as installed beside it (bin/ and share/ under one
// prefix); a program run from its build tree has none.
QString installedIconUrl()
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(RJ_ICON_FROM_BINDIR));
    const QFileInfo icon(path);
    return icon.isFile() ? QUrl::fromLocalFile(icon.canonicalFilePath()).toString() : QString();
}

} // namespace

std::unique_ptr<DesktopMediaControls> DesktopMediaControls::publish(Form &window)
{
    auto *player = window.findChild<MediaPlayerControl *>();
    if (!player)
        return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;

    std::unique_ptr<DesktopMediaControls> controls(new DesktopMediaControls(window, *player));
    new MprisRootAdaptor(controls.get());
    new MprisPlayerAdaptor(controls.get());
    if (!bus.registerObject(kObjectPath, controls.get(), QDBusConnection::ExportAdaptors))
        return nullptr;
    // A second copy of the program takes the name MPRIS sets aside for
    // further instances of one player.
    QString name = kBusName;
    if (!bus.registerService(name)) {
        name = kBusName + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(kObjectPath);
            return nullptr;
        }
    }
    controls->m_busName = name;
    controls->m_reading.start();
    return controls;
}

DesktopMediaControls::DesktopMediaControls(Form &window, MediaPlayerControl &player)
    : m_window(&window), m_player(&player)
{
    m_reading.setInterval(kReadingIntervalMs);
    m_reading.setTimerType(Qt::CoarseTimer);
    connect(&m_reading, &QTimer::timeout, this, &DesktopMediaControls::readPlayer);
    readPlayer();
}

DesktopMediaControls::~DesktopMediaControls()
{
    if (m_busName.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(m_busName);
    bus.unregisterObject(kObjectPath);
}

const Event *DesktopMediaControls::handlerFor(Command command) const
{
    if (!m_window)
        return nullptr;
    const MediaCommands &media = m_window->media;
    const Event *handler = nullptr;
    switch (command) {
    case Command::Play:
        handler = &media.Play;
        break;
    case Command::Pause:
        handler = &media.Pause;
        break;
    case Command::PlayPause:
        handler = &media.PlayPause;
        break;
    case Command::Quit:
        handler = &media.Quit;
        break;
    }
    return handler && *handler ? handler : nullptr;
}

bool DesktopMediaControls::can(Command command) const
{
    return handlerFor(command) != nullptr;
}

void DesktopMediaControls::run(Command command)
{
    if (const Event *handler = handlerFor(command)) {
        runtime::raise(*handler);
        // The command's effect is announced now rather than at the next
        // reading, so a sound menu's button follows the key at once.
        readPlayer();
    }
}

void DesktopMediaControls::raiseWindow()
{
    if (!m_window)
        return;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QString DesktopMediaControls::playbackStatus() const
{
    return m_status;
}

QVariantMap DesktopMediaControls::metadata() const
{
    if (m_title.isEmpty())
        return {};
    QVariantMap data{
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kTrackId))},
        {QStringLiteral("xesam:title"), m_title},
        {QStringLiteral("xesam:album"), kAlbum},
    };
    static const QString icon = installedIconUrl();
    if (!icon.isEmpty())
        data.insert(QStringLiteral("mpris:artUrl"), icon);
    return data;
}

qlonglong DesktopMediaControls::position() const
{
    try {
        if (m_player)
            return PlaybackReading::positionMicroseconds(m_player->controls().currentPositionString());
    } catch (const std::exception &) {
        // No engine: nothing plays.
    }
    return 0;
}

double DesktopMediaControls::volume() const
{
    try {
        if (m_player)
            return m_player->settings().volume() / 100.0;
    } catch (const std::exception &) {
    }
    return 0.0;
}

void DesktopMediaControls::readPlayer()
{
    if (!m_player)
        return;
    bool playing = false;
    bool muted = false;
    QString title;
    try {
        playing = m_player->isPlaying();
        // The Sound button's mute is what the desktop sees as a pause: the
        // stream goes on arriving, unheard.
        muted = m_player->settings().mute();
        title = QString::fromStdString(m_player->currentMedia().name());
    } catch (const std::exception &) {
        // No engine, or no media item current: nothing plays and no title.
    }
    const QString status = !playing ? QStringLiteral("Stopped")
                           : muted  ? QStringLiteral("Paused")
                                    : QStringLiteral("Playing");

    QVariantMap changed;
    if (status != m_status) {
        m_status = status;
        changed.insert(QStringLiteral("PlaybackStatus"), m_status);
    }
    if (title != m_title) {
        m_title = title;
        changed.insert(QStringLiteral("Metadata"), metadata());
    }
    if (!changed.isEmpty() && !m_busName.isEmpty())
        announce(changed);
}

void DesktopMediaControls::announce(const QVariantMap &changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

} // namespace runtime
