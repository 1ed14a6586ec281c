#pragma once

#include <functional>

namespace runtime {

// Button and shift state and the pointer position, as a mouse-move event
// carries them; the program's handlers ignore all four.
struct MouseArgs
{
    int button = 0;
    int shift = 0;
    float x = 0;
    float y = 0;
};

using Event = std::function<void()>;
using MouseEvent = std::function<void(const MouseArgs &)>;
using UnloadEvent = std::function<void(int &cancel)>;

// What the desktop's media controls (media keys, sound menus, playerctl) ask
// of a window. A window answers the commands it sets; the others it cannot do.
struct MediaCommands
{
    Event Play;
    Event Pause;
    Event PlayPause;
    Event Quit;
};

// Runs a handler unless the program has ended. An error that escapes a
// handler without the continue-on-error rule stops that handler only; it is
// logged and the program goes on.
void raise(const Event &handler);
void raise(const MouseEvent &handler, const MouseArgs &args);
void raise(const UnloadEvent &handler, int &cancel);

bool hasEnded();

} // namespace runtime
