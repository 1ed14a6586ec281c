#pragma once

namespace media {

// Readies, once per process, what the first connection needs, so that the
// first stream sounds as early as later ones. Call after gst_init(); returns
// at once (the slow part runs on a short-lived thread of its own).
void warmUpStreaming();

// Starts GStreamer (its plugin registry, and the plugins of the playback
// chain) on a thread of its own and returns at once: a program that will play
// a stream calls it first thing, so that this overlaps the toolkit's own
// start-up instead of delaying the first request. The rest of the warm-up
// stays with the first player: run this early, it was seen now and then to
// keep the start-up sound from playing.
void prepareStreaming();

} // namespace media
