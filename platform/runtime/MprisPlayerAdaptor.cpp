/*
 * Forwards the MPRIS player properties and methods to the DesktopMediaControls object the adaptor
 * is attached to; whether Play and Pause are allowed comes from its can(), and each call goes
 * through its run().
 */
#include "platform/runtime/MprisPlayerAdaptor.h"

#include "platform/runtime/DesktopMediaControls.h"

namespace runtime {

// The controls object becomes the Qt parent, so the adaptor lives no longer than the object its
// reference points to.
MprisPlayerAdaptor::MprisPlayerAdaptor(DesktopMediaControls *controls)
    : QDBusAbstractAdaptor(controls), m_controls(*controls)
{
}

QString MprisPlayerAdaptor::playbackStatus() const { return m_controls.playbackStatus(); }
QVariantMap MprisPlayerAdaptor::metadata() const { return m_controls.metadata(); }
qlonglong MprisPlayerAdaptor::position() const { return m_controls.position(); }
double MprisPlayerAdaptor::volume() const { return m_controls.volume(); }
bool MprisPlayerAdaptor::canPlay() const { return m_controls.can(DesktopMediaControls::Command::Play); }
bool MprisPlayerAdaptor::canPause() const { return m_controls.can(DesktopMediaControls::Command::Pause); }

void MprisPlayerAdaptor::Play() { m_controls.run(DesktopMediaControls::Command::Play); }
void MprisPlayerAdaptor::PlayPause() { m_controls.run(DesktopMediaControls::Command::PlayPause); }
void MprisPlayerAdaptor::Pause() { m_controls.run(DesktopMediaControls::Command::Pause); }

} // namespace runtime
