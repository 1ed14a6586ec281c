#pragma once

#include <cstdint>
#include <string>

namespace runtime {

// What the desktop's media controls show of the player, read off the texts
// the player shows its listener (the status panel's texts). The player knows
// "Playing" and "Buffering (N%)"; buffering after it played is a stall in a
// stream that is still on, buffering before it ever played is not yet
// playing.
class PlaybackReading
{
public:
    enum class State { Stopped, Playing };

    // The state the player's status text means, given the texts read before.
    State read(const std::string &status);

    // The player's position text ("MM:SS", "H:MM:SS") in microseconds; 0 when
    // it shows none.
    static std::int64_t positionMicroseconds(const std::string &position);

private:
    bool m_played = false;
};

} // namespace runtime
