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
    // line goes to `reply`.
    bool command(const QString &line, QString *error, QString *reply = nullptr);
    void stop();
    qint64 pid() const { return m_process.processId(); }

private:
    QString readLine(int timeoutMs);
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
