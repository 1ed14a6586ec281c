#include "platform/gstreamer/SoundOutput.h"

namespace gstbase {

// No media role: WirePlumber keys a stream by its role before anything else,
// so a role would share remembered volume and mute with every other
// program's stream of that role (the desktop's "system sounds" level for an
// event). The application id comes next in its order, hence one per stream.
const StreamIdentity stationStream{"ba.radiojutrozor.RadioJutrozorPro",
                                   "sink-input-by-application-id:ba.radiojutrozor.RadioJutrozorPro"};
const StreamIdentity programSounds{"ba.radiojutrozor.RadioJutrozorPro.Jingle",
                                   "sink-input-by-application-id:ba.radiojutrozor.RadioJutrozorPro.Jingle"};

namespace {

bool hasFactory(const char *name)
{
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

} // namespace

bool hasSoundOutput()
{
    return hasFactory("pulsesink") || hasFactory("autoaudiosink");
}

gsthandles::ElementPtr makeSoundOutput(const StreamIdentity &identity)
{
    gsthandles::ElementPtr sink = gsthandles::makeElement("pulsesink");
    if (!sink)
        return gsthandles::makeElement("autoaudiosink");
    gsthandles::StructurePtr properties(gst_structure_new(
        "stream-properties", "application.name", G_TYPE_STRING,
        "Radio Jutrozor", "application.id", G_TYPE_STRING, identity.applicationId, "application.icon_name",
        G_TYPE_STRING, "ba.radiojutrozor.RadioJutrozorPro", "module-stream-restore.id", G_TYPE_STRING,
        identity.restoreId, nullptr));
    // A volume and mute given when the stream is made are the stream's own:
    // PulseAudio then restores neither. The program's volume and mute are
    // applied in front of the sink and never reach the server, so nothing
    // the listener does with the Sound button is remembered there.
    g_object_set(sink.get(), "stream-properties", properties.get(), "volume", 1.0, "mute", FALSE, nullptr);
    return sink;
}

} // namespace gstbase
