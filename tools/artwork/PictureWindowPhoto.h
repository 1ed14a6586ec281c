#pragma once

class QImage;

namespace artwork {

// The picture window's 850 x 650 photograph: the landscape of the main
// window's top row, large, with a golden edge and a title band.
QImage renderPictureWindowPhoto();

} // namespace artwork
