#pragma once

#include <QColor>

// Colours the window layout depends on: controls are laid over these areas,
// so they are fixed here once and shared by every picture.
namespace artwork::colours {

inline const QColor mainMargin{225, 211, 202};
inline const QColor frameBrown{84, 50, 28};
inline const QColor frameBrownLight{116, 74, 44};
inline const QColor statusField{192, 187, 147};
inline const QColor infoBackground{236, 233, 216};
inline const QColor infoText{92, 52, 22};
inline const QColor buttonMargin{226, 211, 201};

} // namespace artwork::colours
