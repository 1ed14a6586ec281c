#include "platform/media/StreamingWarmUp.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <mutex>
#include <thread>

namespace media {

namespace {

// Type finding asks every registered typefinder until one is certain, and a
// stream joined mid-frame (every ICY station) never makes the MP3 typefinder
// certain. libav registers typefinders for the containers of its demuxers,
// so each first connection would load libavcodec and libavformat (~90 ms and
// ~10 MB) only to hear that the stream is none of them. The decoders the
// engine plays (MP3, AAC, Vorbis, Opus) are all found by the typefinders of
// the base plugins; libav's decoders stay available.
void hideLibavTypefinders()
{
    GstRegistry *registry = gst_registry_get();
    GList *features = gst_registry_get_feature_list_by_plugin(registry, "libav");
    for (GList *item = features; item; item = item->next) {
        if (GST_IS_TYPE_FIND_FACTORY(item->data))
            gst_registry_remove_feature(registry, GST_PLUGIN_FEATURE(item->data));
    }
    gst_plugin_feature_list_free(features);
}

// Runs on its own thread while the user-interface thread builds the first
// pipeline. The HTTP source's first request waits for the system proxy
// resolver (GIO loads its proxy modules and settings backend on first use),
// and the first audio waits for type finding, which calls every typefinder
// (loading each one's plugin), and for the plugins that parse and decode MP3,
// by far the most common station format. Loading them here overlaps that
// with the server's answer, and so does loading the rest of the pipeline's
// elements for an answer to a request sent ahead, whose pipeline is built
// only once the answer has begun. All of it is process-wide and done once, by
// whoever comes first.
void loadInBackground()
{
    g_proxy_resolver_get_default();
    GList *typefinders = gst_type_find_factory_get_list();
    for (GList *item = typefinders; item; item = item->next) {
        if (GstPluginFeature *loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(item->data)))
            gst_object_unref(loaded);
    }
    gst_plugin_feature_list_free(typefinders);
    for (const char *plugin : {"icydemux", "audioparsers", "mpg123", "coreelements", "playback", "audioconvert",
                               "audioresample", "audiofx", "volume", "pulseaudio"}) {
        if (GstPlugin *loaded = gst_plugin_load_by_name(plugin))
            gst_object_unref(loaded);
    }
}

} // namespace

// Joined when the process exits, not detached: a plugin still being loaded
// while the libraries are being finalised can have GObject initialised a
// second time, which aborts (seen on Debian 13 in 1 of 30 runs of a program
// that ends within its first second, with the processor busy).
struct WarmUpThread
{
    std::thread thread{loadInBackground};
    ~WarmUpThread() { thread.join(); }
};

void warmUpStreaming()
{
    static std::once_flag once;
    std::call_once(once, [] {
        hideLibavTypefinders();
        static WarmUpThread warmUp;
    });
}

} // namespace media
