/*
 * Relays clicks to the Click handler through runtime::raise, which drops them once the program has
 * ended.
 */
#include "platform/runtime/CommandButton.h"

namespace runtime {

CommandButton::CommandButton(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(false);
    setDefault(false);
    QObject::connect(this, &QPushButton::clicked, this, [this] { runtime::raise(Click); });
}

} // namespace runtime
