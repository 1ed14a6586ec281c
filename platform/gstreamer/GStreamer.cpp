#include "platform/gstreamer/GStreamer.h"

#include "platform/gstreamer/GstHandles.h"
#include "platform/Error.h"

#include <string>

namespace gstbase {

void initialise()
{
    GError *rawError = nullptr;
    // gst_init_check() itself returns at once after the first success.
    if (!gst_init_check(nullptr, nullptr, &rawError)) {
        gsthandles::ErrorPtr error(rawError);
        throw platform::Error(std::string("GStreamer cannot be started: ") + (error ? error->message : "unknown error"));
    }
}

bool hasElement(const char *factory)
{
    GstElementFactory *found = gst_element_factory_find(factory);
    if (!found)
        return false;
    gst_object_unref(found);
    return true;
}

} // namespace gstbase
