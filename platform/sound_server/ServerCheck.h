#pragma once

#include "platform/sound_server/ServerStream.h"

#include <functional>
#include <memory>

namespace soundserver {

// Finds out whether the sound server takes a connection now: a local round
// trip, for waiting on a sound server without asking anything of anyone
// else meanwhile. `done` is called once on the thread that made the check,
// through its Qt event loop; the check may be destroyed inside it, and is
// never called after the check is gone.
class ServerCheck
{
public:
    ServerCheck(const StreamIdentity &identity, std::function<void(bool reached)> done);
    ~ServerCheck();
    ServerCheck(const ServerCheck &) = delete;
    ServerCheck &operator=(const ServerCheck &) = delete;

private:
    class Impl;
    std::shared_ptr<Impl> d;
};

} // namespace soundserver
