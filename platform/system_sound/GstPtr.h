#pragma once

#include <gst/gst.h>

#include <memory>

namespace system_sound {

// Owners of GLib/GStreamer objects; floating references are sunk where the
// object is made, so each owner holds exactly one reference.
struct GstObjectDeleter
{
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GstMessageDeleter
{
    void operator()(GstMessage *message) const { gst_message_unref(message); }
};
struct GstPadDeleter
{
    void operator()(GstPad *pad) const { gst_object_unref(pad); }
};
struct GErrorDeleter
{
    void operator()(GError *error) const { g_error_free(error); }
};
struct GFreeDeleter
{
    void operator()(gpointer memory) const { g_free(memory); }
};

using GstElementPtr = std::unique_ptr<GstElement, GstObjectDeleter>;
using GstBusPtr = std::unique_ptr<GstBus, GstObjectDeleter>;
using GstPadPtr = std::unique_ptr<GstPad, GstPadDeleter>;
using GstMessagePtr = std::unique_ptr<GstMessage, GstMessageDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

} // namespace system_sound
