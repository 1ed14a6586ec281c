#pragma once

namespace media {

// Readies, once per process, what the first connection needs, so that the
// first stream sounds as early as later ones. Call after gst_init(); returns
// at once (the slow part runs on a short-lived thread of its own).
void warmUpStreaming();

} // namespace media
