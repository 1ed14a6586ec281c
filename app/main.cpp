#include "platform/runtime/Application.h"
#include "platform/runtime/MediaPlayerControl.h"
#include "player_window/StreamUrl.h"
#include "player_window/frmRadioJutrozor2.h"

// The player window is the start-up window. The station takes a few hundred
// milliseconds to answer a new listener, so its stream is asked for first,
// while the toolkit loads; the window's player picks up the answer.
int main()
{
    runtime::MediaPlayerControl::requestAhead(StreamUrl);
    return runtime::Application::run(forms::frmRadioJutrozor2);
}
