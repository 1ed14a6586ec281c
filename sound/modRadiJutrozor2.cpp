#include "sound/modRadiJutrozor2.h"

#include "platform/resources/Resources.h"
#include "platform/Error.h"
#include "platform/system_sound/SystemSound.h"

#include <utility>

namespace modRadiJutrozor2 {

std::vector<std::uint8_t> SoundBytes;

void PlayResourceSound(std::int16_t id)
{
    using namespace system_sound;

    // 1. Load the raw bytes of resource "CUSTOM" `id`, any language.
    std::vector<std::uint8_t> loaded = resources::LoadResData(id, "CUSTOM");
    // The program plays once per run; should a second call come while a sound
    // may still play from SoundBytes, that sound is stopped before the buffer
    // under it is replaced.
    if (!SoundBytes.empty())
        sndPlaySound(nullptr, 0, 0);
    // 2. Move the bytes into SoundBytes, in place of whatever it held.
    SoundBytes = std::move(loaded);
    // 3. Element 0 must exist before its address is taken.
    if (SoundBytes.empty())
        throw platform::Error("Subscript out of range");
    // 4. Hand the whole image over, the trailing bytes too; the result is not looked at.
    sndPlaySound(SoundBytes.data(), SoundBytes.size(), SND_ASYNC | SND_NODEFAULT | SND_MEMORY);
    // 5. Return without waiting for the sound.
}

void StopResourceSound()
{
    system_sound::sndPlaySound(nullptr, 0, 0);
}

} // namespace modRadiJutrozor2
