#pragma once

#include "platform/gstreamer/GstHandles.h"

namespace gstbase {

// Starts GStreamer once for the whole process, for whichever of its users
// comes first; throws platform::Error when it cannot be started.
void initialise();

// Whether GStreamer has an element factory of that name.
bool hasElement(const char *factory);

// An element the pipeline cannot do without; throws platform::Error naming
// the factory when it is not installed.
gsthandles::ElementPtr requiredElement(const char *factory);

// Adds `element` to `bin` (which takes its own reference) and links it after
// `previous`, if any; returns it. Throws platform::Error when they do not link.
GstElement *appendElement(GstElement *bin, GstElement *previous, gsthandles::ElementPtr element);

} // namespace gstbase
