/*
 * Parses colon-separated position text into microseconds, giving 0 for anything malformed.
 */
#include "platform/runtime/PlaybackReading.h"

#include <cctype>

namespace runtime {

std::int64_t PlaybackReading::positionMicroseconds(const std::string &position)
{
    std::int64_t seconds = 0;
    int fields = 0;
    std::size_t i = 0;
    while (i < position.size()) {
        std::size_t start = i;
        std::int64_t value = 0;
        while (i < position.size() && std::isdigit(static_cast<unsigned char>(position[i])))
            value = value * 10 + (position[i++] - '0');
        if (i == start || i - start > 4)
            return 0;
        // Fields accumulate in base 60: "1:02:03" gives (1*60+2)*60+3 = 3723 seconds.
        seconds = seconds * 60 + value;
        ++fields;
        if (i < position.size() && position[i++] != ':')
            return 0;
        // Without this, "1:02:" would end the loop with two fields and be accepted.
        if (i == position.size() && position.back() == ':')
            return 0;
    }
    if (fields < 2 || fields > 3)
        return 0;
    return seconds * 1000000;
}

} // namespace runtime
