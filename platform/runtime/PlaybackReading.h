#pragma once

#include <cstdint>
#include <string>

namespace runtime {

// What the desktop's media controls read off the player's position text.
class PlaybackReading
{
public:
    // The position text ("MM:SS", "H:MM:SS") in microseconds; 0 when it
    // shows none.
    static std::int64_t positionMicroseconds(const std::string &position);
};

} // namespace runtime
