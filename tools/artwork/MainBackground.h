#pragma once

class QImage;

namespace artwork {

// The main window's 800 x 600 background. The controls of the player window
// are laid over fixed places of it, so the frames, the plain slots and the
// status field sit at the pixel positions the window layout expects.
QImage renderMainBackground();

} // namespace artwork
