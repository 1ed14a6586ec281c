#include "platform/runtime/MprisPlayerAdaptor.h"

#include "platform/runtime/DesktopMediaControls.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace runtime {

MprisPlayerAdaptor::MprisPlayerAdaptor(DesktopMediaControls *controls)
    : QDBusAbstractAdaptor(controls), m_controls(*controls)
{
}

QString MprisPlayerAdaptor::playbackStatus() const { return m_controls.playbackStatus(); }
QVariantMap MprisPlayerAdaptor::metadata() const { return m_controls.metadata(); }
qlonglong MprisPlayerAdaptor::position() const { return m_controls.position(); }
double MprisPlayerAdaptor::volume() const { return m_controls.volume(); }
bool MprisPlayerAdaptor::canPlay() const { return m_controls.can(QStringLiteral("Play")); }

void MprisPlayerAdaptor::Play() { m_controls.click(QStringLiteral("Play")); }

void MprisPlayerAdaptor::PlayPause(const QDBusMessage &message)
{
    message.setDelayedReply(true);
    QDBusConnection::sessionBus().send(message.createErrorReply(
        QDBusError::NotSupported, QStringLiteral("The player cannot pause; use Play")));
}

} // namespace runtime
