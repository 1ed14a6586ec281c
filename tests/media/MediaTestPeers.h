#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// The real peers the engine tests run against, each started by the test on
// loopback and stopped by its process id (also when a test fails: the
// destructors stop them).

// Polls `done` while the event loop runs, for at most `timeoutMs`.
bool waitUntil(const std::function<bool()> &done, int timeoutMs);

// A python helper of the tests' kit (tests/testkit/) speaking a line
// protocol on stdin/stdout.
class PythonPeer
{
public:
    ~PythonPeer();
    // Starts the kit's module (`python3 -m testkit.fault_server`) and waits
    // for a line starting with `readyPrefix`; returns the rest of that line,
    // or an empty string (with *error set).
    QString startModule(const QString &module, const QStringList &args, const QString &readyPrefix, QString *error);
    // Sends one command and waits for its "ok"; what follows "ok " on its
    // line goes to `reply`. A command that takes seconds is `awaited`: the
    // player under test, which lives on this thread, plays on meanwhile, as
    // beside any other program (held up that long, it would take the
    // pause for a suspended process). The quick ones keep the thread as
    // the timing checks were made with.
    enum class Wait { Blocking, Awaited };
    bool command(const QString &line, QString *error, QString *reply = nullptr, Wait wait = Wait::Blocking);
    void stop();
    qint64 pid() const { return m_process.processId(); }

private:
    QString readLine(int timeoutMs, Wait wait = Wait::Blocking);
    QProcess m_process;
};

// The tests' bare PulseAudio with a null sink "rj_null" (tests/testkit/
// audio.py, through sound_server_peer.py); sets PULSE_SERVER for this
// process while it runs.
class PulseServer
{
public:
    PulseServer();
    ~PulseServer();
    bool start(QString *error);
    QString server() const { return m_server; }
    // Records the null sink's monitor for `ms` and returns the RMS of the
    // samples (16-bit scale), or -1 when recording failed.
    double recordRms(int ms);
    // Records `ms` of the monitor as 16-bit mono samples (empty when
    // recording failed); `halfway` runs once half of it has arrived.
    QByteArray record(int ms, const std::function<void()> &halfway = {});
    // The same, with `action` run once `atMs` of it has arrived.
    QByteArray record(int ms, int atMs, const std::function<void()> &action);
    // The daemon's own process id.
    qint64 pid() const { return m_pid; }

private:
    PythonPeer m_peer;
    QString m_server;
    qint64 m_pid = 0;
};


// The whole reply (head and body) to a plain HTTP GET on loopback; empty when
// none came. httpGet: whether one came.
QByteArray httpReply(quint16 port, const QByteArray &path);
bool httpGet(quint16 port, const QByteArray &path);
quint16 freePort();

// Counts the largest gap between the ticks of a 100 ms timer.
class TickMonitor
{
public:
    TickMonitor();
    void reset();
    qint64 worstGapMs() const;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

int countEntries(const char *directory);

// Processes that spin at normal priority for as long as this lives, as a
// compile or a browser keeps a machine's cores busy; stopped by their pids.
class BusyLoops
{
public:
    explicit BusyLoops(int count);
    ~BusyLoops();
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

// The longest run of samples (16-bit mono, 44.1 kHz) no louder than
// `threshold`, in milliseconds; where it starts, if `startMs` is given.
double longestSilenceMs(const QByteArray &samples, int threshold, double *startMs = nullptr);
// How long the same samples sound: the 10 ms stretches with a sample louder
// than `threshold`, in milliseconds.
int soundingMs(const QByteArray &samples, int threshold);

// The test station's time code ("timecode" in tests/testkit/station.py): a
// tone that holds each step for 200 ms, 100 Hz above the one before from
// 600 Hz, and starts over after 40 steps. The numbers are the station's.
namespace timecode {

constexpr int steps = 40;
constexpr double baseHz = 600;
constexpr double stepHz = 100;
constexpr int stepMs = 200;
// A window's bandwidth (1 / 10 ms) is the step spacing: each step's
// neighbours fall on the nulls of its window, so a clean step reads clean.
constexpr int windowMs = 10;
// What a window holds when it holds no one step.
constexpr int silent = -1;
constexpr int unclear = -2;

// The step sounding in each 10 ms window of a recording (16-bit mono,
// 44.1 kHz), silent, or unclear (two steps, a join, noise).
std::vector<int> windows(const QByteArray &samples);

// A stretch of windows holding one step; a step heard for less than 30 ms
// (the tempo stretcher's crossfade reaching over a step's edge) is no run.
struct Run
{
    int step = 0;
    int startMs = 0;
    int lengthMs = 0;
    // Where the step's tone took over from what came before, to a
    // millisecond: where a window sliding over it in 1 ms hops first holds
    // it as clearly as a window of the run does. Not where the station
    // began the step, but the same distance from it for every step.
    double edgeMs = 0;
};

// From one run to the next, in steps modulo the cycle: +1 as the station
// sends, 0 the same step again after a gap, more than +1 a skip, below 0 a
// repeat (half a cycle either way is taken as the nearer direction).
struct Move
{
    int atMs = 0; // where the later run starts
    int from = 0;
    int to = 0;
    int by = 0;
    bool afterSilence = false; // a silent window lies between the two runs
};

struct Reading
{
    std::vector<Run> runs;
    std::vector<Move> moves;
    int backwards() const;     // moves below 0
    int largestMove() const;   // the largest `by`
    // How much later (positive: audio heard again, or a gap) or earlier
    // (negative: audio left out) the time code goes on after `atMs` than
    // the time code before it would have, in ms of the recording. The runs
    // that begin a step, from `awayMs` to `reachMs` either side of `atMs`,
    // give each side a line of where each step's edge lies against its
    // number counted on over the cycle, so a tempo that differs either side
    // does not count; the lines are compared at `atMs`. NaN when either
    // side has fewer than three such runs.
    double shiftMs(int atMs, int awayMs, int reachMs) const;
    // Runs as "step@startMs+lengthMs", for a failure's message.
    QString text() const;
};

Reading read(const QByteArray &samples);

} // namespace timecode
