#include "platform/runtime/MprisRootAdaptor.h"

#include "platform/runtime/DesktopMediaControls.h"

namespace runtime {

namespace {

// The name the desktop file gives the program, and that file's id (its
// name in resources/desktop/ without ".desktop"), which sound menus use to
// find the program's icon and menu entry.
constexpr auto kIdentity = "Radio Jutrozor";
constexpr auto kDesktopEntry = "ba.radiojutrozor.RadioJutrozorPro";

} // namespace

MprisRootAdaptor::MprisRootAdaptor(DesktopMediaControls *controls)
    : QDBusAbstractAdaptor(controls), m_controls(*controls)
{
}

QString MprisRootAdaptor::identity() const { return QString::fromUtf8(kIdentity); }
QString MprisRootAdaptor::desktopEntry() const { return QString::fromUtf8(kDesktopEntry); }
bool MprisRootAdaptor::canQuit() const { return m_controls.can(DesktopMediaControls::Command::Quit); }

void MprisRootAdaptor::Raise() { m_controls.raiseWindow(); }
void MprisRootAdaptor::Quit() { m_controls.run(DesktopMediaControls::Command::Quit); }

} // namespace runtime
