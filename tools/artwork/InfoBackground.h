#pragma once

class QImage;

namespace artwork {

// The info window's 500 x 500 background: the three pictures of the main
// window's top row, smaller, over the station's description.
QImage renderInfoBackground();

} // namespace artwork
