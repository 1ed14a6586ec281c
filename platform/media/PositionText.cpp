/*
 * Formats a played duration as a clock, truncating milliseconds and adding hours only from one
 * hour on.
 */
#include "platform/media/PositionText.h"

#include <cstdio>

namespace media {

std::string positionText(std::chrono::milliseconds played)
{
    // Negatives read 00:00; 3725000 ms shows as 1:02:05.
    const long long totalSeconds = played.count() > 0 ? played.count() / 1000 : 0;
    const long long hours = totalSeconds / 3600;
    const int minutes = int(totalSeconds / 60 % 60);
    const int seconds = int(totalSeconds % 60);
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%02d:%02d", minutes, seconds);
    return text;
}

} // namespace media
