/*
 * One detached thread drains a mutex-guarded queue of pipeline and state jobs, woken through the
 * condition variable each time setState queues one. The job being carried out is counted in
 * m_running, outside the queue, so pendingJobs covers it too.
 */
#include "platform/gstreamer/PipelineWorker.h"

#include <algorithm>

namespace gstbase {

PipelineWorker::PipelineWorker() : m_thread([this] { run(); })
{
    // Detached, so nothing ever joins it; run() loops forever and uses this object, which is why a
    // worker is never destroyed.
    m_thread.detach();
}

void PipelineWorker::setState(gsthandles::ElementPtr pipeline, GstState state)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({std::move(pipeline), state});
    }
    m_wake.notify_one();
}

int PipelineWorker::pendingJobs() const
{
    std::lock_guard lock(m_mutex);
    return int(m_jobs.size()) + m_running;
}

void PipelineWorker::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // A pipeline already queued for teardown need not be started or
            // paused first: skipping that spares a connection that would be
            // dropped at once.
            if (job.state != GST_STATE_NULL) {
                const bool doomed = std::any_of(m_jobs.begin(), m_jobs.end(), [&](const Job &later) {
                    return later.pipeline.get() == job.pipeline.get() && later.state == GST_STATE_NULL;
                });
                if (doomed)
                    continue;
            }
            // Counted under the same lock as the pop, so pendingJobs never sees a moment with the
            // job in neither place.
            ++m_running;
        }
        // Run without the lock, so setState and pendingJobs never wait on a change however long it
        // blocks.
        gst_element_set_state(job.pipeline.get(), job.state);
        // The reference is dropped before the count goes down, so pendingJobs reaches zero only
        // once a teardown has let go of its pipeline.
        job.pipeline.reset();
        std::lock_guard lock(m_mutex);
        --m_running;
    }
}

} // namespace gstbase
