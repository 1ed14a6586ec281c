#pragma once

#include <cstddef>

namespace system_sound {

// Flags of the system sound function, with their traditional values.
enum : unsigned {
    SND_SYNC = 0x0000,
    SND_ASYNC = 0x0001,
    SND_NODEFAULT = 0x0002,
    SND_MEMORY = 0x0004,
};

// Plays a WAVE file image held in the caller's memory through the desktop's
// sound server, or stops what plays when `sound` is null.
//
// The image is read in place while it plays: the caller keeps `sound`
// valid and unchanged until the sound ends or is stopped. Unlike the classic
// call, the image's length is passed too, so a lying RIFF header can never
// make the player read past the caller's buffer.
//
// Returns whether the sound was handed over. An image that cannot be played
// (not RIFF/WAVE, no decoder) plays nothing; with SND_NODEFAULT no default
// sound plays either. The sound service is set up on the first call; if that
// fails the call throws platform::Error.
bool sndPlaySound(const void *sound, std::size_t size, unsigned flags);

} // namespace system_sound
