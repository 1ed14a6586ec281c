#pragma once

#include <functional>
#include <memory>

typedef struct _GCancellable GCancellable;

namespace media {

// Everything that waits on the network before a connection is made (a host
// name's addresses, the proxy for a URL) runs on one thread of the engine's,
// one lookup at a time, in the order asked; at exit a running lookup is
// cancelled and given a moment, and none waiting is started.
//
// A LookupJob's `work` runs on that thread and returns what is then to run on
// the user-interface thread, which happens only while the job object exists:
// an attempt that is over never hears its lookups' answers.
class LookupJob
{
public:
    using Work = std::function<std::function<void()>(GCancellable *cancellable)>;

    explicit LookupJob(Work work);
    ~LookupJob();
    LookupJob(const LookupJob &) = delete;
    LookupJob &operator=(const LookupJob &) = delete;

    // For code that runs before the toolkit: `work` alone, on the lookup thread.
    static void onLookupThread(std::function<void(GCancellable *cancellable)> work);

    struct Queued;

private:
    std::shared_ptr<Queued> m_queued;
};

} // namespace media
