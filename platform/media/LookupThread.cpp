#include "platform/media/LookupThread.h"

#include "platform/gstreamer/GstHandles.h"

#include <gio/gio.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace media {

struct LookupJob::Queued
{
    std::function<void(GCancellable *)> work; // on the lookup thread
    bool wanted = true;                       // guarded by the lookups' mutex
};

namespace {

using CancellablePtr = std::unique_ptr<GCancellable, gsthandles::GObjectUnref>;

// At exit, a lookup still running (a configuration script being fetched, a
// slow name server) is cancelled and given this long to end before the
// program goes without it.
constexpr std::chrono::seconds exitGrace{1};

// The lookup thread and its queue. The thread holds the state with the
// owner, so that one left running at exit never reads freed memory.
class Lookups
{
public:
    Lookups() : m_state(std::make_shared<State>())
    {
        m_thread = std::thread([state = m_state] { run(*state); });
    }

    ~Lookups()
    {
        State &state = *m_state;
        std::unique_lock lock(state.mutex);
        state.stopping = true;
        state.queue.clear();
        if (state.cancellable)
            g_cancellable_cancel(state.cancellable);
        state.wake.notify_all();
        if (state.ended.wait_for(lock, exitGrace, [&] { return state.done; })) {
            lock.unlock();
            m_thread.join();
        } else {
            m_thread.detach(); // a lookup that ignores cancelling (getaddrinfo) must not hold the exit
        }
    }

    void add(std::shared_ptr<LookupJob::Queued> queued)
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping)
            return;
        m_state->queue.push_back(std::move(queued));
        m_state->wake.notify_one();
    }

    void drop(const std::shared_ptr<LookupJob::Queued> &queued)
    {
        std::lock_guard lock(m_state->mutex);
        queued->wanted = false;
        std::erase(m_state->queue, queued);
    }

    bool wanted(const LookupJob::Queued &queued)
    {
        std::lock_guard lock(m_state->mutex);
        return queued.wanted && !m_state->stopping;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable ended;
        std::deque<std::shared_ptr<LookupJob::Queued>> queue;
        GCancellable *cancellable = nullptr; // the running lookup's, while it runs
        bool stopping = false;
        bool done = false;
    };

    static void run(State &state)
    {
        std::unique_lock lock(state.mutex);
        for (;;) {
            state.wake.wait(lock, [&] { return state.stopping || !state.queue.empty(); });
            if (state.stopping)
                break;
            const std::shared_ptr<LookupJob::Queued> queued = state.queue.front();
            state.queue.pop_front();
            CancellablePtr cancellable(g_cancellable_new());
            state.cancellable = cancellable.get();
            lock.unlock();
            queued->work(cancellable.get());
            lock.lock();
            state.cancellable = nullptr;
        }
        state.done = true;
        state.ended.notify_all();
    }

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

Lookups &lookups()
{
    static Lookups instance;
    return instance;
}

} // namespace

LookupJob::LookupJob(Work work) : m_queued(std::make_shared<Queued>())
{
    m_queued->work = [queued = std::weak_ptr<Queued>(m_queued), work = std::move(work)](GCancellable *cancellable) {
        std::function<void()> answer = work(cancellable);
        QCoreApplication *application = QCoreApplication::instance();
        if (!application || !answer || g_cancellable_is_cancelled(cancellable))
            return; // the program is ending
        QMetaObject::invokeMethod(
            application,
            [queued, answer = std::move(answer)] {
                // Still wanted: the job object exists and was not dropped.
                if (const std::shared_ptr<Queued> alive = queued.lock(); alive && lookups().wanted(*alive))
                    answer();
            },
            Qt::QueuedConnection);
    };
    lookups().add(m_queued);
}

LookupJob::~LookupJob()
{
    lookups().drop(m_queued);
}

void LookupJob::onLookupThread(std::function<void(GCancellable *)> work)
{
    auto queued = std::make_shared<Queued>();
    queued->work = std::move(work);
    lookups().add(std::move(queued));
}

} // namespace media
