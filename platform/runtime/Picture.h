#pragma once

#include <QPixmap>

namespace runtime {

// A picture object. Assigning one hands the same image over by reference
// (implicit sharing): nothing is copied, decoded or loaded.
using Picture = QPixmap;

} // namespace runtime
