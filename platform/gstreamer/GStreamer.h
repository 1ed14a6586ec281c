#pragma once

namespace gstbase {

// Starts GStreamer once for the whole process, for whichever of its users
// comes first; throws platform::Error when it cannot be started.
void initialise();

// Whether GStreamer has an element factory of that name.
bool hasElement(const char *factory);

} // namespace gstbase
