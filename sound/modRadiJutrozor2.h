#pragma once

#include <cstdint>
#include <vector>

// The sound module: plays the start-up jingle from the executable's
// resources and stops it.
namespace modRadiJutrozor2 {

// The bytes the jingle plays from. The system sound reads them in place while
// the sound plays, so the module owns them for the whole run: they are never
// freed or replaced while a sound may play from them, and go only when the
// program ends (after the shutdown sequence has stopped the sound).
extern std::vector<std::uint8_t> SoundBytes;

// Loads resource "CUSTOM" `id` into SoundBytes and starts playing it,
// asynchronously and with no default sound. Errors pass to the caller.
void PlayResourceSound(std::int16_t id);

// Stops the sound PlayResourceSound started; nothing happens when none plays.
void StopResourceSound();

} // namespace modRadiJutrozor2

// The module's procedures are reachable from every window by their own names.
using modRadiJutrozor2::PlayResourceSound;
using modRadiJutrozor2::StopResourceSound;
