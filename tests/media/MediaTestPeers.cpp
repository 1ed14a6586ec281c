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

PulseServer::~PulseServer()
{
    m_peer.stop();
    qunsetenv("PULSE_SERVER");
}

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

QByteArray PulseServer::record(int ms, const std::function<void()> &halfway)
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
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    bool halfwayDone = !halfway;
    while (data.size() < wanted && clock.elapsed() < ms + 5000) {
        QTest::qWait(20);
        data += rec.readAllStandardOutput();
        if (!halfwayDone && data.size() >= skip + (wanted - skip) / 2) {
            halfwayDone = true;
            halfway();
        }
    }
    rec.terminate();
    rec.waitForFinished(2000);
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
    if (count <= 0)
        return -1;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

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

// -- PythonPeer ----------------------------------------------------------

PythonPeer::~PythonPeer()
{
    stop();
}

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

QString PythonPeer::readLine(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!m_process.canReadLine()) {
        if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
            return {};
        m_process.waitForReadyRead(100);
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

bool PythonPeer::command(const QString &line, QString *error, QString *reply)
{
    m_process.write(line.toUtf8() + "\n");
    const QString answer = readLine(30000);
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
    if (!m_process.waitForFinished(8000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

// -- network helpers -----------------------------------------------------

QByteArray httpReply(quint16 port, const QByteArray &path)
{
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
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// -- TickMonitor ---------------------------------------------------------

TickMonitor::TickMonitor()
{
    m_timer.setInterval(100);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = m_clock.elapsed();
        m_worst = std::max(m_worst, now - m_last);
        m_last = now;
    });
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
    return std::max(m_worst, m_clock.elapsed() - m_last);
}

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
    for (const auto &loop : m_loops) {
        loop->kill();
        loop->waitForFinished(5000);
    }
}
