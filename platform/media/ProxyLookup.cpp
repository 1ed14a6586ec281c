#include "platform/media/ProxyLookup.h"

#include "platform/gstreamer/GstHandles.h"
#include "platform/media/EnvironmentProxy.h"

#include <gio/gio.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <mutex>
#include <thread>

namespace media {

struct ProxyLookup::Job
{
    std::string url;
    std::function<void(const Route &)> then; // on the lookup thread
    bool wanted = true;                      // guarded by the lookups' mutex
};

namespace {

using Clock = std::chrono::steady_clock;
using CancellablePtr = std::unique_ptr<GCancellable, gsthandles::GObjectUnref>;

// A route found this recently is not asked for again: the request sent as
// the program starts and the player's first attempt share one lookup, and so
// do the attempts of a burst of clicks.
constexpr std::chrono::seconds reusedFor{2};

// At exit, a lookup still running (a configuration script being fetched) is
// cancelled and given this long to end before the program goes without it.
constexpr std::chrono::seconds exitGrace{1};

Route routeFor(const std::string &url, GCancellable *cancellable)
{
    if (std::optional<std::string> proxy = environmentProxyFor(url))
        return {Route::Kind::Proxied, "the environment's " + *proxy};
    GError *rawError = nullptr;
    const gsthandles::StrvPtr proxies(
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), cancellable, &rawError));
    const gsthandles::ErrorPtr error(rawError);
    if (error)
        return {Route::Kind::Unknown, error->message};
    // A resolver that answers nothing at all leaves the connection direct, as
    // the HTTP source would.
    if (!proxies || !proxies.get()[0] || std::strcmp(proxies.get()[0], "direct://") == 0)
        return {Route::Kind::Direct, {}};
    const char *proxy = proxies.get()[0];
    // GNOME's resolver answers "use-proxy:" when the helper that runs a
    // configuration script is missing: a proxy is wanted, but not which.
    const QUrl address(QString::fromUtf8(proxy));
    if (!address.isValid() || address.host().isEmpty())
        return {Route::Kind::Unknown, std::string("the desktop's resolver answered \"") + proxy + "\""};
    return {Route::Kind::Proxied, proxy};
}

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
        state.jobs.clear();
        if (state.cancellable)
            g_cancellable_cancel(state.cancellable);
        state.wake.notify_all();
        if (state.ended.wait_for(lock, exitGrace, [&] { return state.done; })) {
            lock.unlock();
            m_thread.join();
        } else {
            m_thread.detach(); // a resolver that ignores cancelling must not hold the exit
        }
    }

    void add(std::shared_ptr<ProxyLookup::Job> job)
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping)
            return;
        m_state->jobs.push_back(std::move(job));
        m_state->wake.notify_one();
    }

    void drop(const std::shared_ptr<ProxyLookup::Job> &job)
    {
        std::lock_guard lock(m_state->mutex);
        job->wanted = false;
        std::erase(m_state->jobs, job);
    }

    bool wanted(const ProxyLookup::Job &job)
    {
        std::lock_guard lock(m_state->mutex);
        return job.wanted && !m_state->stopping;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable ended;
        std::deque<std::shared_ptr<ProxyLookup::Job>> jobs;
        struct Found
        {
            std::string url;
            Clock::time_point at;
            Route route;
        };
        std::optional<Found> latest; // only the latest route is ever reused
        GCancellable *cancellable = nullptr; // the running lookup's, while it runs
        bool stopping = false;
        bool done = false;
    };

    static void run(State &state)
    {
        std::unique_lock lock(state.mutex);
        for (;;) {
            state.wake.wait(lock, [&] { return state.stopping || !state.jobs.empty(); });
            if (state.stopping)
                break;
            const std::shared_ptr<ProxyLookup::Job> job = state.jobs.front();
            state.jobs.pop_front();
            Route route;
            if (state.latest && state.latest->url == job->url && Clock::now() - state.latest->at < reusedFor) {
                route = state.latest->route;
            } else {
                CancellablePtr cancellable(g_cancellable_new());
                state.cancellable = cancellable.get();
                lock.unlock();
                route = routeFor(job->url, cancellable.get());
                lock.lock();
                state.cancellable = nullptr;
                if (state.stopping)
                    break;
                state.latest = State::Found{job->url, Clock::now(), route};
            }
            lock.unlock();
            job->then(route);
            lock.lock();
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

ProxyLookup::ProxyLookup(const std::string &url, std::function<void(Route)> done) : m_job(std::make_shared<Job>())
{
    m_job->url = url;
    m_job->then = [job = std::weak_ptr<Job>(m_job), done = std::move(done)](const Route &route) {
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [job, done, route] {
                // Still wanted: the lookup object exists and was not dropped.
                if (const std::shared_ptr<Job> alive = job.lock(); alive && lookups().wanted(*alive))
                    done(route);
            },
            Qt::QueuedConnection);
    };
    lookups().add(m_job);
}

ProxyLookup::~ProxyLookup()
{
    lookups().drop(m_job);
}

void ProxyLookup::onLookupThread(const std::string &url, std::function<void(const Route &)> then)
{
    auto job = std::make_shared<Job>();
    job->url = url;
    job->then = std::move(then);
    lookups().add(std::move(job));
}

} // namespace media
