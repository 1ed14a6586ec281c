#pragma once

#include <chrono>
#include <string>

namespace media {

// The play position as the status panel shows it: "MM:SS", or "H:MM:SS" from
// one hour on. Negative durations count as zero.
std::string positionText(std::chrono::milliseconds played);

} // namespace media
