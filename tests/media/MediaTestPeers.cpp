/*
 * Test helpers for the media tests. A Python helper starts a sound server, and its address goes
 * into PULSE_SERVER so that child processes reach it. parec records that server's monitor as raw
 * 16-bit mono samples at 44100 Hz, and the free functions and the timecode reader measure those
 * bytes. PythonPeer runs helper modules and speaks a line protocol with them: one line out, one
 * "ok" line back. PulseServer::start must succeed before record, which reads server(). The
 * remaining helpers exercise loopback HTTP, event-loop stalls, open descriptors and CPU load.
 */
#include "MediaTestPeers.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cmath>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Polls about every 20 ms through QTest::qWait, so queued signals and timers keep running while it
// waits. `done` is checked before the clock, so a condition already true returns true at once;
// otherwise it returns false only once more than timeoutMs has passed.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// -- PulseServer ---------------------------------------------------------

PulseServer::PulseServer() = default;

// The variable is cleared after the helper stops, so processes started later in this test process
// do not inherit the address of a server that no longer runs.
PulseServer::~PulseServer()
{
    m_peer.stop();
    qunsetenv("PULSE_SERVER");
}

// The ready line after "SERVER " must be two space-separated words, the server address and the
// helper's pid. If startModule failed it returns an empty line and has already filled *error,
// which is kept; `error` must not be null.
bool PulseServer::start(QString *error)
{
    // The same server the Python tests and the benchmarks start.
    const QString line = m_peer.startModule("testkit.sound_server_peer", {"pulse"}, "SERVER ", error);
    const QStringList parts = line.split(' ');
    if (parts.size() != 2) {
        if (error->isEmpty())
            *error = "the sound server peer said '" + line + "'";
        return false;
    }
    m_server = parts[0];
    m_pid = parts[1].toLongLong();
    qputenv("PULSE_SERVER", m_server.toLocal8Bit());
    return true;
}

// The action runs halfway through the audio, for example at 500 ms of a 1000 ms recording.
QByteArray PulseServer::record(int ms, const std::function<void()> &halfway)
{
    return record(ms, ms / 2, halfway);
}

// The byte counts assume 2 bytes per sample at 44100 Hz, so 88200 bytes per second. `skip` is 8820
// bytes (100 ms); for ms = 1000, `wanted` is 8820 + 88200 = 97020. The result is empty if parec
// does not start or delivers no more than the skipped part. It may be shorter than `ms` if the ms
// + 5000 wall-clock limit runs out first.
QByteArray PulseServer::record(int ms, int atMs, const std::function<void()> &action)
{
    QProcess rec;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", server());
    rec.setProcessEnvironment(env);
    rec.start("parec", {"-d", "rj_null.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                        "--latency-msec=20"});
    if (!rec.waitForStarted(3000))
        return {};
    // Record until `ms` of audio has arrived: on a loaded machine parec may
    // take a while to start delivering, and a fixed wall-clock window would
    // then measure nothing. What parec had buffered from before the call is
    // skipped (up to 100 ms).
    const qsizetype skip = qsizetype(44100) / 10 * 2;
    const qsizetype wanted = skip + qsizetype(44100) * 2 * ms / 1000;
    const qsizetype actionAt = skip + qsizetype(44100) * 2 * atMs / 1000;
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    // With no action this starts out true, so the check below never calls an empty std::function.
    bool actionDone = !action;
    while (data.size() < wanted && clock.elapsed() < ms + 5000) {
        QTest::qWait(20);
        data += rec.readAllStandardOutput();
        // The action fires once, when the bytes received reach atMs of audio after the skipped
        // part, not when atMs of wall time has passed.
        if (!actionDone && data.size() >= actionAt) {
            actionDone = true;
            action();
        }
    }
    rec.terminate();
    rec.waitForFinished(2000);
    // Output that parec flushed while stopping is kept too; the final mid trims it back to
    // `wanted`.
    data += rec.readAllStandardOutput();
    if (data.size() <= skip)
        return {};
    return data.mid(skip, wanted - skip);
}

double PulseServer::recordRms(int ms)
{
    const QByteArray data = record(ms);
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const qsizetype count = data.size() / 2;
    // An empty recording gives -1, which no real RMS can be, so callers can tell a failed
    // recording from silence.
    if (count <= 0)
        return -1;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

// Counts the longest stretch of consecutive samples whose magnitude is at most `threshold`; 4410
// samples become 100 ms. The comparison is strict, so of two equal stretches the first one is
// reported, and *startMs is that stretch's first sample converted to ms.
double longestSilenceMs(const QByteArray &data, int threshold, double *startMs)
{
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const qsizetype count = data.size() / 2;
    qsizetype run = 0, longest = 0, longestEnd = 0;
    for (qsizetype i = 0; i < count; ++i) {
        run = std::abs(int(samples[i])) <= threshold ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            longestEnd = i + 1;
        }
    }
    if (startMs)
        *startMs = double(longestEnd - longest) * 1000.0 / 44100.0;
    return double(longest) * 1000.0 / 44100.0;
}

// Splits the audio into 10 ms windows of 441 samples and adds 10 for each window where any sample
// exceeds `threshold`, so 30 such windows in a second give 300. A partial window at the end is
// ignored.
int soundingMs(const QByteArray &data, int threshold)
{
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const qsizetype count = data.size() / 2, window = 441;
    int sounding = 0;
    for (qsizetype start = 0; start + window <= count; start += window) {
        if (std::any_of(samples + start, samples + start + window,
                        [threshold](qint16 sample) { return std::abs(int(sample)) > threshold; }))
            sounding += 10;
    }
    return sounding;
}

// -- timecode ------------------------------------------------------------

namespace timecode {

namespace {

constexpr int sampleRate = 44100;
// Windows do not overlap, so window i begins i * windowMs into the recording.
constexpr qsizetype windowSamples = sampleRate * windowMs / 1000;
// Quieter than -50 dBFS is no step at all: what the decoder gives while it
// starts, or nothing.
constexpr double silentRms = 100;
// A clean step puts all of a window's energy in its own filter; a window
// across a step's edge splits it between two, and one with less than
// ~70 % of itself in either step (half the energy) names neither.
constexpr double clearShare = 0.5;
// Shorter than this, a step is the tempo stretcher's crossfade reaching
// over a step's edge (it repeats or leaves out a few ms between its
// segments), not audio heard again.
constexpr int shortestRunWindows = 3;

// Sum of squared samples over one window; the pointer must have windowSamples samples after it.
double energyOf(const qint16 *window)
{
    double energy = 0;
    for (qsizetype i = 0; i < windowSamples; ++i)
        energy += double(window[i]) * window[i];
    return energy;
}

// Goertzel's filter at step k's frequency over a window.
double powerAt(const qint16 *window, int k)
{
    // The coefficient tunes the recursion to step k's frequency. The closing expression is the
    // squared magnitude at that frequency, taken from the last two states.
    const double c = 2 * std::cos(2 * M_PI * (baseHz + stepHz * k) / sampleRate);
    double s1 = 0, s2 = 0;
    for (qsizetype i = 0; i < windowSamples; ++i) {
        const double s0 = window[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// A tone centred on the filter gives (A N / 2)^2 from A^2 N / 2 of energy:
// a share of 1.
double shareOf(double power, double energy)
{
    return 2 * power / (double(windowSamples) * energy);
}

// Where step k's tone takes over in the window before `start` (a sample
// where a window holds it clearly), in samples: a window slid over it in
// 1 ms hops, and the hop where its share crosses what a clear window holds,
// interpolated.
double edgeBefore(const qint16 *samples, qsizetype start, int k)
{
    // The window slides from one full window before `start` up to `start` itself. Positions before
    // the recording's start are skipped. If no position reaches a clear share, `start` is returned
    // unchanged.
    constexpr int hops = windowMs; // of 1 ms
    double lastAt = -1, lastShare = 0;
    for (int hop = 0; hop <= hops; ++hop) {
        const qsizetype at = start - windowSamples + windowSamples * hop / hops;
        if (at < 0)
            continue;
        const double energy = energyOf(samples + at);
        const double share = energy > 0 ? shareOf(powerAt(samples + at, k), energy) : 0;
        if (share >= clearShare)
            return lastAt < 0 ? double(at)
                              : lastAt + (double(at) - lastAt) * (clearShare - lastShare) / (share - lastShare);
        lastAt = double(at);
        lastShare = share;
    }
    return double(start);
}

} // namespace

// Each full window is labelled `silent` when its RMS is under silentRms, the index of the
// strongest step when that step holds a clear share, or `unclear` otherwise. The comparison is
// strict, so ties go to the lowest k, and a window with no power in any filter ends up unclear.
std::vector<int> windows(const QByteArray &data)
{
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const qsizetype count = data.size() / 2;
    std::vector<int> found;
    for (qsizetype start = 0; start + windowSamples <= count; start += windowSamples) {
        const qint16 *window = samples + start;
        const double energy = energyOf(window);
        if (energy < silentRms * silentRms * windowSamples) {
            found.push_back(silent);
            continue;
        }
        int best = 0;
        double bestPower = 0;
        for (int k = 0; k < steps; ++k) {
            const double power = powerAt(window, k);
            if (power > bestPower) {
                bestPower = power;
                best = k;
            }
        }
        found.push_back(shareOf(bestPower, energy) >= clearShare ? best : unclear);
    }
    return found;
}

// Works in three passes over stretches of equal labels: the raw windows, then brief steps turned
// unclear, then short unclear gaps given back to the step on both sides. `add` merges with the
// previous stretch on every pass. So step 4 for 5 windows, unclear for 2, then step 4 for 6
// becomes one stretch of step 4 lasting 13 windows.
Reading read(const QByteArray &samples)
{
    struct Stretch
    {
        int value;
        int first;
        int count;
    };
    std::vector<Stretch> stretches;
    const auto add = [&stretches](int value, int first, int count) {
        if (!stretches.empty() && stretches.back().value == value)
            stretches.back().count += count;
        else
            stretches.push_back({value, first, count});
    };
    const std::vector<int> found = windows(samples);
    for (int i = 0; i < int(found.size()); ++i)
        add(found[size_t(i)], i, 1);
    // A step too brief to be a run is unclear; unclear windows between two
    // stretches of one step, no longer than a brief step, are that step's.
    std::vector<Stretch> raw;
    raw.swap(stretches);
    for (Stretch stretch : raw) {
        if (stretch.value >= 0 && stretch.count < shortestRunWindows)
            stretch.value = unclear;
        add(stretch.value, stretch.first, stretch.count);
    }
    raw.clear();
    raw.swap(stretches);
    for (size_t i = 0; i < raw.size(); ++i) {
        const bool between = raw[i].value == unclear && i > 0 && i + 1 < raw.size()
                             && raw[i - 1].value >= 0 && raw[i - 1].value == raw[i + 1].value
                             && raw[i].count < shortestRunWindows;
        add(between ? raw[i - 1].value : raw[i].value, raw[i].first, raw[i].count);
    }

    Reading reading;
    bool silenceSince = false;
    // Stretches with a negative value are not runs. silenceSince records whether a silent stretch
    // came between this run and the one before, and it is passed on to the move.
    for (const Stretch &stretch : stretches) {
        if (stretch.value == silent)
            silenceSince = true;
        if (stretch.value < 0)
            continue;
        const double edge = edgeBefore(reinterpret_cast<const qint16 *>(samples.constData()),
                                       stretch.first * windowSamples, stretch.value);
        const Run run{stretch.value, stretch.first * windowMs, stretch.count * windowMs, edge * 1000 / sampleRate};
        if (!reading.runs.empty()) {
            const Run &before = reading.runs.back();
            // The step difference is taken modulo `steps` and folded into the range -steps/2 to
            // +steps/2. If steps were 10, going from 9 to 0 counts as +1, and going from 0 to 9
            // counts as -1.
            int by = ((run.step - before.step) % steps + steps) % steps;
            if (by > steps / 2)
                by -= steps;
            reading.moves.push_back({run.startMs, before.step, run.step, by, silenceSince});
        }
        reading.runs.push_back(run);
        silenceSince = false;
    }
    return reading;
}

int Reading::backwards() const
{
    return int(std::count_if(moves.begin(), moves.end(), [](const Move &move) { return move.by < 0; }));
}

// Returns 0 when there are no moves or when every move goes backwards.
int Reading::largestMove() const
{
    int largest = 0;
    for (const Move &move : moves)
        largest = std::max(largest, move.by);
    return largest;
}

// Numbers the runs continuously by adding up each move, so wrapping past the last step keeps
// counting upward. It fits start = a + b × number on each side of atMs, using only runs that lie
// wholly within awayMs..reachMs of it. The result is when the later line puts the step that the
// earlier line has at atMs, minus atMs: a positive value means the audio after atMs runs that much
// late. With fewer than three runs on either side it returns NaN.
double Reading::shiftMs(int atMs, int awayMs, int reachMs) const
{
    // Least squares of start = a + b * number on each side.
    struct Line
    {
        double n = 0, t = 0, nn = 0, nt = 0;
        int count = 0;
        void add(double number, double start)
        {
            n += number;
            t += start;
            nn += number * number;
            nt += number * start;
            ++count;
        }
        double slope() const { return (count * nt - n * t) / (count * nn - n * n); }
        double startOf(double number) const { return (t - slope() * n) / count + slope() * number; }
        double numberAt(double start) const { return (start - (t - slope() * n) / count) / slope(); }
    };
    Line before, after;
    double number = runs.empty() ? 0 : runs.front().step;
    // The recording's first and last runs are cut by its ends; a run after
    // a move other than +1 began where the move did, not with its step.
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
        number += moves[i - 1].by;
        if (moves[i - 1].by != 1 || moves[i - 1].afterSilence)
            continue;
        const int start = runs[i].startMs;
        const int end = start + runs[i].lengthMs;
        if (start >= atMs - reachMs && end <= atMs - awayMs)
            before.add(number, runs[i].edgeMs);
        else if (start >= atMs + awayMs && end <= atMs + reachMs)
            after.add(number, runs[i].edgeMs);
    }
    if (before.count < 3 || after.count < 3)
        return std::nan("");
    return after.startOf(before.numberAt(atMs)) - atMs;
}

// Each run prints as step@startMs+lengthMs. Runs are joined by " / " where silence lay between
// them and by a space otherwise, for example "3@0+400 4@400+400 / 7@1200+400".
QString Reading::text() const
{
    QString text;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i > 0)
            text += moves[i - 1].afterSilence ? " / " : " ";
        text += QString("%1@%2+%3").arg(runs[i].step).arg(runs[i].startMs).arg(runs[i].lengthMs);
    }
    return text;
}

} // namespace timecode

// -- PythonPeer ----------------------------------------------------------

PythonPeer::~PythonPeer()
{
    stop();
}

// The helper gets up to 5 s to start and 30 s to print its first line, which must begin with
// readyPrefix. The rest of that line is returned, trimmed. On failure the result is empty and
// *error says why, including the helper's stderr; `error` must not be null.
QString PythonPeer::startModule(const QString &module, const QStringList &args, const QString &readyPrefix,
                                QString *error)
{
    // The one place that knows where the kit is.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PYTHONPATH", QStringLiteral(RJ_TESTS_DIR));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(RJ_PYTHON, QStringList{"-m", module} + args);
    if (!m_process.waitForStarted(5000)) {
        *error = module + " did not start: " + m_process.errorString();
        return {};
    }
    const QString line = readLine(30000);
    if (!line.startsWith(readyPrefix)) {
        *error = module + " did not report ready: '" + line + "' " + QString::fromLocal8Bit(m_process.readAllStandardError());
        return {};
    }
    return line.mid(readyPrefix.size()).trimmed();
}

// Wait::Awaited keeps the event loop turning while it waits; the other mode blocks in
// waitForReadyRead. It returns an empty string on timeout or once the helper has exited, even if
// text without a newline is still buffered.
QString PythonPeer::readLine(int timeoutMs, Wait wait)
{
    QElapsedTimer clock;
    clock.start();
    while (!m_process.canReadLine()) {
        if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
            return {};
        if (wait == Wait::Awaited)
            QTest::qWait(10);
        else
            m_process.waitForReadyRead(100);
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

// The reply must be exactly "ok" or begin with "ok ". *reply receives what follows "ok ", which is
// empty for a bare "ok". A timeout reads as an empty answer and so fails.
bool PythonPeer::command(const QString &line, QString *error, QString *reply, Wait wait)
{
    m_process.write(line.toUtf8() + "\n");
    const QString answer = readLine(30000, wait);
    if (answer != "ok" && !answer.startsWith("ok ")) {
        *error = "'" + line + "' answered '" + answer + "'";
        return false;
    }
    if (reply)
        *reply = answer.mid(3);
    return true;
}

void PythonPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // SIGTERM to the helper's pid; it stops its own children
    // If the helper has not exited within 8 s of SIGTERM, it is killed.
    if (!m_process.waitForFinished(8000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

// -- network helpers -----------------------------------------------------

QByteArray httpReply(quint16 port, const QByteArray &path)
{
    // A blocking GET over HTTP/1.0 to 127.0.0.1. The server closes the connection after its reply,
    // which ends the read loop. The 5 s receive timeout also ends it if the server stays silent.
    // The whole response, head and body, is returned; it is empty if the connection or write
    // fails.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QByteArray reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0) {
        const QByteArray request = "GET " + path + " HTTP/1.0\r\n\r\n";
        if (write(fd, request.constData(), size_t(request.size())) == request.size()) {
            char buffer[4096];
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
                reply.append(buffer, qsizetype(got));
        }
    }
    ::close(fd);
    return reply;
}

// Any bytes count as success, whatever the status line says.
bool httpGet(quint16 port, const QByteArray &path)
{
    return !httpReply(port, path).isEmpty();
}

quint16 freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Binding to port zero lets the kernel pick a free loopback port, which getsockname then
    // reports.
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// -- TickMonitor ---------------------------------------------------------

TickMonitor::TickMonitor()
{
    // Ticks every 100 ms and keeps the largest gap between ticks, so an event loop blocked for 700
    // ms shows as a gap of about 700.
    m_timer.setInterval(100);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = m_clock.elapsed();
        m_worst = std::max(m_worst, now - m_last);
        m_last = now;
    });
    // reset must run before the timer starts, so the first tick measures from a started clock.
    reset();
    m_timer.start();
}

void TickMonitor::reset()
{
    m_clock.start();
    m_last = 0;
    m_worst = 0;
}

qint64 TickMonitor::worstGapMs() const
{
    // The gap since the last tick still counts, so a loop that is blocked right now is reported
    // even before the next tick.
    return std::max(m_worst, m_clock.elapsed() - m_last);
}

// Counts entries that do not start with a dot and returns -1 if the directory cannot be opened.
int countEntries(const char *directory)
{
    DIR *dir = opendir(directory);
    if (!dir)
        return -1;
    int count = 0;
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1 * (QByteArray(directory) == "/proc/self/fd"); // the directory stream's own fd
}

// Each process spins a shell loop on one CPU. A process that does not start within 5 s is dropped,
// so fewer than `count` may run.
BusyLoops::BusyLoops(int count)
{
    for (int i = 0; i < count; ++i) {
        auto loop = std::make_unique<QProcess>();
        loop->start("/bin/sh", {"-c", "while :; do :; done"});
        if (loop->waitForStarted(5000))
            m_loops.push_back(std::move(loop));
    }
}

BusyLoops::~BusyLoops()
{
    // Killing each loop and waiting for it means no spinning shell outlives the object.
    for (const auto &loop : m_loops) {
        loop->kill();
        loop->waitForFinished(5000);
    }
}
