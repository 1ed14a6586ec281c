#include "platform/runtime/Application.h"
#include "player_window/frmRadioJutrozor2.h"

// The player window is the start-up window; the program has no main routine
// of its own beyond handing it to the runtime.
int main()
{
    return runtime::Application::run(forms::frmRadioJutrozor2);
}
