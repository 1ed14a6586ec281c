#include "platform/system_sound/SystemSound.h"

#include "platform/system_sound/SystemSoundPlayer.h"

#include <cstring>
#include <memory>

namespace system_sound {

namespace {

bool isWaveImage(const void *sound, std::size_t size)
{
    const auto *bytes = static_cast<const char *>(sound);
    return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0
        && std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

// Made at the first call, so a program that never plays a sound never starts
// GStreamer; it lives until the program ends.
SystemSoundPlayer &player()
{
    static const std::unique_ptr<SystemSoundPlayer> instance =
        std::make_unique<SystemSoundPlayer>();
    return *instance;
}

} // namespace

bool sndPlaySound(const void *sound, std::size_t size, unsigned flags)
{
    SystemSoundPlayer &sounds = player();
    if (!sound) {
        sounds.stop();
        return true;
    }
    // A new sound ends the one before it, whether or not the new one plays.
    sounds.stop();
    // Only images in memory are played: the program names no sound files or
    // aliases. Linux has no default system sound, so without SND_NODEFAULT
    // nothing plays in place of an unplayable image either.
    if (!(flags & SND_MEMORY) || !isWaveImage(sound, size))
        return false;
    // Every sound plays asynchronously, SND_SYNC included: the
    // user-interface thread never waits for a sound to end.
    return sounds.play(sound, size);
}

} // namespace system_sound
