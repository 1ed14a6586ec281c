/*
 * Thin helpers over GStreamer that start it, check for and make elements, and chain elements into
 * a bin, turning each failure into a platform::Error whose message names what went wrong.
 */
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
        // The GError can be null when starting failed without one being filled in; the message
        // then falls back to a fixed text.
        gsthandles::ErrorPtr error(rawError);
        throw platform::Error(std::string("GStreamer cannot be started: ") + (error ? error->message : "unknown error"));
    }
}

bool hasElement(const char *factory)
{
    GstElementFactory *found = gst_element_factory_find(factory);
    if (!found)
        return false;
    // The lookup hands back a reference of its own, dropped at once since only whether the factory
    // exists is wanted.
    gst_object_unref(found);
    return true;
}

gsthandles::ElementPtr requiredElement(const char *factory)
{
    gsthandles::ElementPtr element = gsthandles::makeElement(factory);
    if (!element)
        throw platform::Error(std::string("GStreamer element missing: ") + factory);
    return element;
}

GstElement *appendElement(GstElement *bin, GstElement *previous, gsthandles::ElementPtr element)
{
    // The returned pointer is borrowed: once `element` goes out of scope its reference is dropped,
    // and the bin's own reference is what keeps the element alive.
    GstElement *added = element.get();
    gst_bin_add(GST_BIN(bin), added);
    // With no `previous` the element is only added; a failed link leaves it in the bin all the
    // same.
    if (previous && !gst_element_link(previous, added))
        throw platform::Error(std::string("a pipeline cannot be linked: ") + GST_OBJECT_NAME(previous) + " to "
                              + GST_OBJECT_NAME(added));
    return added;
}

} // namespace gstbase
