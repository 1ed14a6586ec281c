#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// What every platform operation throws when it cannot be carried out, whichever
// service it belongs to. Handlers under the continue-on-error rule abandon the
// failing step and go on.
class Error : public std::runtime_error
{
public:
    explicit Error(const std::string &what) : std::runtime_error(what) {}
};

} // namespace platform
