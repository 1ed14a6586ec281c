#pragma once

namespace soundserver {

// Asks for the calling thread the real-time priority that sound servers give
// the threads that feed them: directly where the process may (root, or an
// RLIMIT_RTPRIO of its own), else from RealtimeKit on the system bus, as the
// desktop's sound clients do. A thread that gets it is no longer held up by
// busy programs of normal priority. Nothing happens where neither is
// offered. Call it on the thread itself, never on the user-interface thread
// (the bus is asked synchronously).
void raiseThisThread();

} // namespace soundserver
