#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace resources {

// The raw bytes of the resource of the given type and numeric id from this
// executable's resource table (any language), like the classic LoadResData.
// Throws platform::Error when the executable carries no such resource.
std::vector<std::uint8_t> LoadResData(int id, const std::string &type);

} // namespace resources
