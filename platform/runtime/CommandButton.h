#pragma once

#include "platform/runtime/Events.h"

#include <QPushButton>

namespace runtime {

// A push button with the system's look. It is neither a default nor a cancel
// button: Enter and Escape elsewhere in its window do not press it.
class CommandButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CommandButton(QWidget *parent = nullptr);

    Event Click;
};

} // namespace runtime
