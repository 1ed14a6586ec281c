#pragma once

#include "platform/gstreamer/GstHandles.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace gstbase {

// Carries out pipeline state changes away from the user-interface thread.
// A change can wait on the network (a source stuck in a read until it is
// cancelled) or on the sound server (opening or corking a stream), and the
// user-interface thread must never wait. One thread, first in first out, so
// the changes of one pipeline happen in the order they were asked for.
//
// Each user of GStreamer has its own worker, so that the jingle never waits
// behind a stream that waits on the network. Workers are made once and never
// destroyed: a state change that is still waiting when the program ends must
// not make the exit wait too.
class PipelineWorker
{
public:
    PipelineWorker();
    PipelineWorker(const PipelineWorker &) = delete;
    PipelineWorker &operator=(const PipelineWorker &) = delete;

    // Sets `pipeline` to `state`. For GST_STATE_NULL the worker then drops its
    // reference, which is the last one once the engine has let go.
    void setState(gsthandles::ElementPtr pipeline, GstState state);

    // Jobs queued or running; for tests that wait for teardowns to finish.
    int pendingJobs() const;

private:
    void run();

    struct Job
    {
        gsthandles::ElementPtr pipeline;
        GstState state;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    int m_running = 0;
    std::thread m_thread;
};

} // namespace gstbase
