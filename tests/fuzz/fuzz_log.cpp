// media::loggable() on any bytes: whatever a station sends reaches the
// journal or a terminal as text with no control in it (no escape sequence
// that retitles a terminal or hides a line), and UTF-8 is kept as it came.
#include "fuzz/LogCheck.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::checkLoggable(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
