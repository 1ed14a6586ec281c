#pragma once

#include <gst/gst.h>

#include <memory>

// Owning handles for the GLib and GStreamer objects the media player and the
// system sound hold. Each deleter is stateless, so a handle costs one pointer.
namespace gsthandles {

struct ObjectUnref
{
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct StrvFree
{
    void operator()(gchar **strings) const { g_strfreev(strings); }
};
struct MessageUnref
{
    void operator()(GstMessage *message) const { gst_message_unref(message); }
};
struct ErrorFree
{
    void operator()(GError *error) const { g_error_free(error); }
};
struct GFree
{
    void operator()(gpointer memory) const { g_free(memory); }
};
struct StructureFree
{
    void operator()(GstStructure *structure) const { gst_structure_free(structure); }
};
struct TagListUnref
{
    void operator()(GstTagList *tags) const { gst_tag_list_unref(tags); }
};
struct CapsUnref
{
    void operator()(GstCaps *caps) const { gst_caps_unref(caps); }
};
struct EventUnref
{
    void operator()(GstEvent *event) const { gst_event_unref(event); }
};

using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;
using PadPtr = std::unique_ptr<GstPad, ObjectUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using StrvPtr = std::unique_ptr<gchar *, StrvFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
using TagListPtr = std::unique_ptr<GstTagList, TagListUnref>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using EventPtr = std::unique_ptr<GstEvent, EventUnref>;

// Takes ownership of a freshly made element, sinking its floating reference
// so that adding it to a bin later does not steal the handle's reference.
inline ElementPtr makeElement(const char *factory, const char *name = nullptr)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (element)
        gst_object_ref_sink(element);
    return ElementPtr(element);
}

inline ElementPtr refElement(GstElement *element)
{
    return ElementPtr(element ? GST_ELEMENT(gst_object_ref(element)) : nullptr);
}

} // namespace gsthandles
