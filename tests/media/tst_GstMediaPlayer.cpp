// The engine against real peers: a local icecast2 station, a scripted
// misbehaving server and a PulseAudio of the test's own with a null sink.
// Before Qt, whose "signals" keyword gio's headers use as a name.
#include <gio/gio.h>

#include "MediaTestPeers.h"

#include "platform/media/StationRequest.h"
#include "platform/media/GstMediaPlayer.h"
#include "platform/Error.h"

#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>
#include <QFile>
#include <QDir>
#include <QThread>

#include <QElapsedTimer>

#include <algorithm>
#include <csignal>
#include <vector>

#include <memory>

using media::GstMediaPlayer;

namespace {

QString statusOf(const media::MediaPlayer &player)
{
    return QString::fromStdString(player.status());
}

QString nameOf(const media::MediaPlayer &player)
{
    try {
        return QString::fromStdString(player.currentMediaName());
    } catch (const platform::Error &) {
        return QStringLiteral("<no media>");
    }
}

int positionSeconds(const media::MediaPlayer &player)
{
    const QStringList parts = QString::fromStdString(player.currentPositionString()).split(':');
    int seconds = 0;
    for (const QString &part : parts)
        seconds = seconds * 60 + part.toInt();
    return parts.size() >= 2 ? seconds : -1;
}

// Seconds on the station helper's clock, as its replies list them; -1 for
// "-" (nothing yet).
std::vector<double> secondsIn(const QString &reply)
{
    std::vector<double> seconds;
    for (const QString &field : reply.split(' ', Qt::SkipEmptyParts))
        seconds.push_back(field == QLatin1String("-") ? -1.0 : field.toDouble());
    return seconds;
}

// Where the first sample louder than `threshold` lies, in samples (the
// count when none is).
qsizetype firstSound(const QByteArray &heard, int threshold)
{
    const auto *samples = reinterpret_cast<const qint16 *>(heard.constData());
    const qsizetype count = heard.size() / 2;
    return std::find_if(samples, samples + count, [threshold](qint16 sample) { return std::abs(int(sample)) > threshold; })
           - samples;
}

// Worst gap between 100 ms ticks we accept: a blocked user-interface thread
// shows gaps of seconds (a network timeout), a busy machine a few hundred ms.
constexpr qint64 tickGapLimitMs = 600;

} // namespace

#define WAIT_STATUS(player, expected, timeoutMs)                                                                 \
    do {                                                                                                        \
        const QRegularExpression re_(expected);                                                                  \
        QVERIFY2(waitUntil([&] { return re_.match(statusOf(player)).hasMatch(); }, timeoutMs),                 \
                 qPrintable(QString("status never matched '%1' within %2 ms; last: '%3'")                     \
                                .arg(re_.pattern())                                                            \
                                .arg(timeoutMs)                                                                \
                                .arg(statusOf(player))));                                                      \
    } while (0)

class GstMediaPlayerTest : public QObject
{
    Q_OBJECT

private slots:
    void designTimeConfiguration_isReadyAndEmpty();
    void refusesWhatCannotBeDone();

    // With icecast2 and the real sound path.
    void playsIcecastStream_statusPositionAndTitles();
    void volumeAndMute_shapeTheRecordedSound();
    void soundServerStall_isNotHeard();
    void stationSourceStopsAndReturns_recovers();
    void playsEveryStationCodec_data();
    void playsEveryStationCodec();

    // With the scripted server.
    void faultTable_data();
    void faultTable();
    void faultTable_requestSentAhead_data();
    void faultTable_requestSentAhead();
    void redirects_areJudgedAlikeOnEitherPath_data();
    void redirects_areJudgedAlikeOnEitherPath();
    void refusedUntilTheServerStarts_recovers();
    void nameAndTitle_sameOnEveryConnection_data();
    void nameAndTitle_sameOnEveryConnection();
    void noSoundServer_waitsWithoutAskingTheStation_thenPlays();
    void proxy_carriesEveryConnection_data();
    void proxy_carriesEveryConnection();
    void proxy_unknown_isACauseNotADirectConnection();
    void refusals_areAskedAgainGently_data();
    void refusals_areAskedAgainGently();
    void brokenPlays_areAskedAgainEverLessOften();
    void closeWhileConnecting_isImmediateAndFinal();
    void internetBurst_makesOneAttemptAtATime();
    void margin_growsWhilePlaying_andStaysBounded();
    void firstPacketAlone_isHeardWithoutWaitingForMore();
    void realTimeStart_isHeardWithoutHoles_data();
    void realTimeStart_isHeardWithoutHoles();
    void reconnectCycles_keepThreadsAndFdsSteady();

    // The player's connection breaks while it plays (the relay resets it).
    void connectionDrop_withGrownMargin_isNotHeard_data();
    void connectionDrop_withGrownMargin_isNotHeard();
    void connectionDrop_inTheFirstSeconds_isHeardNoLongerThanTheReconnect();

private:
    bool startPulse();
    bool startFaultServer();
    // Starts a bursting station playing a tone and a player playing it at
    // volume 100; null (with *error set) when either does not come up.
    std::unique_ptr<media::MediaPlayer> playToneAtFullVolume(PythonPeer &station, QString *error);
    void runFaultCase(bool requestAhead);
    int requestsFor(const QString &path) const;
    // When the requests for `path` after the first `skip` came, in seconds.
    std::vector<double> requestTimes(const QString &path, int skip) const;
    QString faultUrl(const QString &path) const
    {
        return QString("http://127.0.0.1:%1/%2").arg(m_faultPort).arg(path);
    }

    std::unique_ptr<PulseServer> m_pulse;
    std::unique_ptr<PythonPeer> m_faults;
    quint16 m_faultPort = 0;
};

bool GstMediaPlayerTest::startPulse()
{
    if (m_pulse)
        return true;
    m_pulse = std::make_unique<PulseServer>();
    QString error;
    if (!m_pulse->start(&error)) {
        m_pulse.reset();
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

bool GstMediaPlayerTest::startFaultServer()
{
    if (m_faults)
        return true;
    m_faults = std::make_unique<PythonPeer>();
    QString error;
    const QString port = m_faults->startModule("testkit.fault_server", {"--port", "0"}, "PORT ", &error);
    if (port.isEmpty()) {
        m_faults.reset();
        qWarning("%s", qPrintable(error));
        return false;
    }
    m_faultPort = quint16(port.toUInt());
    return true;
}

std::unique_ptr<media::MediaPlayer> GstMediaPlayerTest::playToneAtFullVolume(PythonPeer &station, QString *error)
{
    if (!startPulse()) {
        *error = "no PulseAudio for the test";
        return nullptr;
    }
    const QString url = station.startModule("testkit.station_ctl", {"--programme", "tone"}, "URL ", error);
    if (url.isEmpty())
        return nullptr;
    auto player = media::createMediaPlayer();
    player->setVolume(100);
    player->setURL(url.toStdString());
    if (!waitUntil([&] { return statusOf(*player) == QLatin1String("Playing"); }, 15000)) {
        *error = "the tone station never played; last status: " + statusOf(*player);
        return nullptr;
    }
    return player;
}

void GstMediaPlayerTest::designTimeConfiguration_isReadyAndEmpty()
{
    const auto player = media::createMediaPlayer();
    QCOMPARE(statusOf(*player), QStringLiteral("Ready"));
    QCOMPARE(player->volume(), 50);
    QCOMPARE(player->mute(), false);
    QCOMPARE(QString::fromStdString(player->URL()), QString());
    QCOMPARE(QString::fromStdString(player->currentPositionString()), QString());
    QVERIFY_THROWS_EXCEPTION(platform::Error, player->currentMediaName());
}

void GstMediaPlayerTest::refusesWhatCannotBeDone()
{
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    QVERIFY_THROWS_EXCEPTION(platform::Error, player.play()); // nothing open
    QVERIFY_THROWS_EXCEPTION(platform::Error, player.setURL("file:///etc/passwd"));
    QVERIFY_THROWS_EXCEPTION(platform::Error, player.setURL("not an address"));
    QCOMPARE(statusOf(player), QStringLiteral("Ready"));

    // With autoStart off an address is opened but not fetched.
    GstMediaPlayer manual({false, GstMediaPlayer::AudioOutput::Discard});
    manual.setURL("http://127.0.0.1:9/");
    QCOMPARE(statusOf(manual), QStringLiteral("Stopped"));
    QCOMPARE(nameOf(manual), QStringLiteral("http://127.0.0.1:9/"));
    manual.close();
    QCOMPARE(statusOf(manual), QStringLiteral("Ready"));
    QVERIFY_THROWS_EXCEPTION(platform::Error, manual.currentMediaName());
}

void GstMediaPlayerTest::playsIcecastStream_statusPositionAndTitles()
{
    QVERIFY2(startPulse(), "no PulseAudio for the test");
    PythonPeer station;
    QString error;
    const QString url = station.startModule("testkit.station_ctl", {"--programme", "demo", "--no-burst"}, "URL ", &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    QVERIFY2(station.command("title First Song", &error), qPrintable(error));

    TickMonitor ticks;
    const auto player = media::createMediaPlayer();
    player->setVolume(50);
    player->close();
    player->setURL(url.toStdString());
    player->play();
    QVERIFY(QRegularExpression("^(Connecting\\.\\.\\.|Buffering \\(\\d+%\\))$").match(statusOf(*player)).hasMatch());
    WAIT_STATUS(*player, "^Playing$", 15000);
    QCOMPARE(QString::fromStdString(player->URL()), url);
    QVERIFY2(waitUntil([&] { return nameOf(*player) == "First Song"; }, 10000), qPrintable(nameOf(*player)));

    const int start = positionSeconds(*player);
    QVERIFY2(start >= 0, player->currentPositionString().c_str());
    QVERIFY2(waitUntil([&] { return positionSeconds(*player) >= start + 2; }, 6000),
             qPrintable("position stuck at " + QString::fromStdString(player->currentPositionString())));
    QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d$").match(QString::fromStdString(player->currentPositionString())).hasMatch(),
             player->currentPositionString().c_str());

    // A title in the station's 8-bit code page (Windows-1250 bytes).
    QVERIFY2(station.command("title-hex 8a756d736b6120e8619a61", &error), qPrintable(error)); // "Šumska čaša"
    ticks.reset();
    QVERIFY2(waitUntil([&] { return nameOf(*player) == QString::fromUtf8("Šumska čaša"); }, 10000), qPrintable(nameOf(*player)));
    QCOMPARE(statusOf(*player), QStringLiteral("Playing"));

    const double rms = m_pulse->recordRms(800);
    QVERIFY2(rms > 100, qPrintable(QString("the sound server got no audio (rms %1)").arg(rms)));
    QVERIFY2(ticks.worstGapMs() < tickGapLimitMs, qPrintable(QString("tick gap %1 ms").arg(ticks.worstGapMs())));

    player->close();
    QCOMPARE(statusOf(*player), QStringLiteral("Ready"));
    QCOMPARE(QString::fromStdString(player->currentPositionString()), QString());
    QVERIFY_THROWS_EXCEPTION(platform::Error, player->currentMediaName());
}

void GstMediaPlayerTest::volumeAndMute_shapeTheRecordedSound()
{
    PythonPeer station;
    QString error;
    const auto player = playToneAtFullVolume(station, &error);
    QVERIFY2(player, qPrintable(error));
    QTest::qWait(500);
    const double full = m_pulse->recordRms(700);
    QVERIFY2(full > 1000, qPrintable(QString("tone too quiet at volume 100: %1").arg(full)));

    // Muted audio still plays, as silence, and a click is heard at once:
    // what the sound server already holds is written again, muted. The
    // margin against the network (what is queued and what the server
    // holds) stays while muted.
    const auto &engine = dynamic_cast<const GstMediaPlayer &>(*player);
    const auto held = [&] { return engine.margin().queued + engine.margin().inOutput; };
    const std::chrono::milliseconds before = held();
    QVERIFY2(before >= std::chrono::milliseconds{300}, qPrintable(QString("only %1 ms held").arg(before.count())));
    player->setMute(true);
    QTest::qWait(100);
    const double muted = m_pulse->recordRms(700);
    QVERIFY2(muted < full / 50, qPrintable(QString("muted rms %1 against %2").arg(muted).arg(full)));
    QCOMPARE(player->volume(), 100); // mute leaves the volume alone
    QTest::qWait(1000);
    QVERIFY2(held() >= before / 2, qPrintable(QString("held %1 ms before muting, %2 ms after 2 s muted")
                                                  .arg(before.count())
                                                  .arg(held().count())));

    // Volume 50 on the cubic scale is an eighth of the amplitude.
    player->setVolume(50);
    player->setMute(false);
    QVERIFY(!player->mute());
    QTest::qWait(100);
    const double half = m_pulse->recordRms(700);
    const double ratio = half / full;
    QVERIFY2(ratio > 0.08 && ratio < 0.2, qPrintable(QString("volume 50 gave %1 of full amplitude").arg(ratio)));
    player->close();
}

void GstMediaPlayerTest::soundServerStall_isNotHeard()
{
    // A busy machine stops the sound server, or the player, for a moment.
    // The station bursts on connect, so seconds of audio are at hand; what
    // the sound server holds of them decides whether the moment is heard.
    PythonPeer station;
    QString error;
    const auto player = playToneAtFullVolume(station, &error);
    QVERIFY2(player, qPrintable(error));
    QTest::qWait(1000);

    const qint64 server = m_pulse->pid();
    const QByteArray heard = m_pulse->record(2000, [server] {
        ::kill(pid_t(server), SIGSTOP);
        QThread::msleep(150);
        ::kill(pid_t(server), SIGCONT);
    });
    QVERIFY2(heard.size() > 44100 * 2, "the recording came out short");
    // A 440 Hz tone at this volume dips below 300 only around its zero
    // crossings, for a small fraction of a millisecond.
    const double gap = longestSilenceMs(heard, 300);
    QVERIFY2(gap < 20, qPrintable(QString("%1 ms of silence after the sound server stood still for 150 ms").arg(gap)));
    player->close();
}

void GstMediaPlayerTest::margin_growsWhilePlaying_andStaysBounded()
{
    // Two stations side by side: one that sends in real time from its first
    // byte, so the margin is only what the player builds while playing, and
    // one that sends 11 s at once, more than the player lets the listener
    // fall behind.
    QVERIFY2(startPulse(), "no PulseAudio for the test");
    QVERIFY2(startFaultServer(), "no fault server for the test");
    GstMediaPlayer realTime, burst;
    realTime.setURL(faultUrl("realtime").toStdString());
    burst.setURL(faultUrl("bigburst").toStdString());
    WAIT_STATUS(realTime, "^Playing$", 15000);
    WAIT_STATUS(burst, "^Playing$", 15000);

    struct Look
    {
        qint64 atMs;
        GstMediaPlayer::Margin realTime, burst;
    };
    std::vector<Look> looks;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        looks.push_back({clock.elapsed(), realTime.margin(), burst.margin()});
        QTest::qWait(250);
    }
    QString seen;
    for (const Look &look : looks)
        seen += QString("%1s: %2+%3ms x%4 | %5+%6ms x%7\n")
                    .arg(look.atMs / 1000.0, 0, 'f', 1)
                    .arg(look.realTime.queued.count())
                    .arg(look.realTime.inOutput.count())
                    .arg(look.realTime.tempo)
                    .arg(look.burst.queued.count())
                    .arg(look.burst.inOutput.count())
                    .arg(look.burst.tempo);
    const auto at = [&](qint64 ms) {
        return *std::find_if(looks.begin(), looks.end(), [ms](const Look &look) { return look.atMs >= ms; });
    };
    const auto slowest = std::min_element(looks.begin(), looks.end(), [](const Look &a, const Look &b) {
        return a.realTime.tempo < b.realTime.tempo;
    });
    const auto fastest = std::max_element(looks.begin(), looks.end(), [](const Look &a, const Look &b) {
        return a.burst.tempo < b.burst.tempo;
    });

    // Real time: played slower, pitch kept, the margin grows by about 40 ms
    // a second once the first moments (15 % slower) have passed; no faster
    // than real time ever.
    QVERIFY2(slowest->realTime.tempo < 1.0 && slowest->realTime.tempo >= 0.85, qPrintable(seen));
    QVERIFY2(std::all_of(looks.begin(), looks.end(),
                         [](const Look &look) { return look.atMs < 3000 || look.realTime.tempo >= 0.95; }),
             qPrintable(seen));
    const auto held = [](const GstMediaPlayer::Margin &margin) { return margin.queued + margin.inOutput; };
    // Each look sees the margin between two blocks (up to about 150 ms
    // apart), so the growth is read off a second's looks at either end.
    const auto heldAround = [&](qint64 ms) {
        std::chrono::milliseconds sum{0};
        int count = 0;
        for (const Look &look : looks) {
            if (look.atMs >= ms - 500 && look.atMs <= ms + 500) {
                sum += held(look.realTime);
                ++count;
            }
        }
        return count ? sum / count : std::chrono::milliseconds{0};
    };
    const auto grown = heldAround(18000) - heldAround(3000);
    QVERIFY2(grown >= std::chrono::milliseconds{300} && grown <= std::chrono::milliseconds{1500}, qPrintable(seen));
    QVERIFY2(std::all_of(looks.begin(), looks.end(), [](const Look &look) { return look.realTime.tempo <= 1.0; }),
             qPrintable(seen));

    // The burst: played faster while far behind, and cut back below the
    // hard limit (9 s) within the wait for a quiet point (10 s) and the same
    // connection plays on.
    QVERIFY2(fastest->burst.tempo > 1.0 && fastest->burst.tempo <= 1.1, qPrintable(seen));
    QVERIFY2(held(at(0).burst) > std::chrono::milliseconds{9000}, qPrintable(seen));
    QVERIFY2(std::all_of(looks.begin(), looks.end(),
                         [&](const Look &look) {
                             return look.atMs < 12000 || held(look.burst) <= std::chrono::milliseconds{9000};
                         }),
             qPrintable(seen));
    QCOMPARE(statusOf(burst), QString("Playing"));
    QCOMPARE(statusOf(realTime), QString("Playing"));
    QCOMPARE(requestsFor("bigburst"), 1);
    QCOMPARE(requestsFor("realtime"), 1);
}

void GstMediaPlayerTest::firstPacketAlone_isHeardWithoutWaitingForMore()
{
    // The station sends a quarter of a second and then nothing for five
    // seconds: less than the sound server's buffer, which would not start
    // playing until it was full. What came is heard while the rest waits.
    QVERIFY2(startPulse(), "no PulseAudio for the test");
    QVERIFY2(startFaultServer(), "no fault server for the test");
    GstMediaPlayer player;
    player.setVolume(100);
    const QByteArray heard = m_pulse->record(3000, [&] { player.setURL(faultUrl("firstalone").toStdString()); });
    QVERIFY2(heard.size() > 44100 * 2, "the recording came out short");
    // The tone, less the decoder's lead-in and a frame held by the parser.
    const int sounding = soundingMs(heard, 300);
    QVERIFY2(sounding >= 120, qPrintable(QString("%1 ms of the first quarter second heard").arg(sounding)));
    QCOMPARE(requestsFor("firstalone"), 1);
}

void GstMediaPlayerTest::realTimeStart_isHeardWithoutHoles_data()
{
    QTest::addColumn<int>("busyLoops");
    QTest::newRow("idle machine") << 0;
    // Both cores taken at normal priority, as a compile or a browser takes
    // them: what the player feeds the server must still come in time.
    QTest::newRow("two busy loops") << 2;
}

void GstMediaPlayerTest::realTimeStart_isHeardWithoutHoles()
{
    // A station that sends in real time leaves the sound server holding
    // only what has arrived through its first seconds: what arrives in time
    // must play where it belongs, from the first sound on, not after a
    // stretch of silence.
    QFETCH(int, busyLoops);
    QVERIFY2(startPulse(), "no PulseAudio for the test");
    PythonPeer station;
    QString error;
    const QString url = station.startModule("testkit.station_ctl", {"--programme", "tone", "--no-burst"}, "URL ", &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    BusyLoops busy(busyLoops);
    const auto player = media::createMediaPlayer();
    player->setVolume(100);
    const QByteArray heard = m_pulse->record(8000, [&] { player->setURL(url.toStdString()); });
    QVERIFY2(heard.size() > 44100 * 2 * 7, "the recording came out short");

    const auto *samples = reinterpret_cast<const qint16 *>(heard.constData());
    const qsizetype count = heard.size() / 2;
    const qsizetype first = std::find_if(samples, samples + count, [](qint16 sample) { return std::abs(int(sample)) > 300; })
                            - samples;
    QVERIFY2(first + 44100 * 3 <= count, qPrintable(QString("first heard %1 ms into the recording").arg(first * 1000 / 44100)));
    // The tone at this volume dips below 300 only around its zero crossings.
    double gapAt = 0;
    const double gap = longestSilenceMs(heard.mid(first * 2), 300, &gapAt);
    QVERIFY2(gap < 20, qPrintable(QString("%1 ms of silence %2 ms after the first sound").arg(gap).arg(gapAt)));
    QCOMPARE(statusOf(*player), QStringLiteral("Playing"));
    player->close();
}

void GstMediaPlayerTest::stationSourceStopsAndReturns_recovers()
{
    // The station's source goes away for 10 s, as an encoder restarting
    // does; icecast answers 404 for the missing mount meanwhile. The relay
    // in front of icecast notes when each request came.
    QVERIFY2(startPulse(), "no PulseAudio for the test");
    PythonPeer station;
    QString error;
    const QString url = station.startModule("testkit.station_ctl", {"--programme", "tone", "--relay"}, "URL ", &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));

    const auto player = media::createMediaPlayer();
    player->setURL(url.toStdString());
    WAIT_STATUS(*player, "^Playing$", 15000);

    QVERIFY2(station.command("stop_source", &error), qPrintable(error));
    QElapsedTimer away;
    away.start();
    TickMonitor ticks;
    // icecast ends the stream, and then answers 404 for the missing mount.
    WAIT_STATUS(*player, "^Retrying: (stream ended|not found \\(404\\)|stream stalled)$", 10000);
    WAIT_STATUS(*player, "^Retrying: not found \\(404\\)$", 10000);
    QCOMPARE(QString::fromStdString(player->currentPositionString()), QString());
    QVERIFY2(ticks.worstGapMs() < tickGapLimitMs, qPrintable(QString("tick gap %1 ms").arg(ticks.worstGapMs())));
    QTest::qWait(int(std::max<qint64>(0, 10000 - away.elapsed())));

    // The mount is live once the command returns (the station looks every
    // 0.1 s), so the wait is measured from the return at the latest.
    QVERIFY2(station.command("start_source", &error), qPrintable(error));
    QElapsedTimer back;
    back.start();
    WAIT_STATUS(*player, "^Playing$", 6000);
    const double playingAfter = back.elapsed() / 1000.0;

    QString reply;
    QVERIFY2(station.command("requests", &error, &reply), qPrintable(error));
    std::vector<double> times; // seconds from the source's return
    for (const QString &time : reply.split(' ', Qt::SkipEmptyParts))
        times.push_back(time.toDouble());
    // The first is the connection that played before the source went, the
    // second came after it ended; from then on one every 2 s, neither more
    // often nor much less.
    QVERIFY2(times.size() >= 4, qPrintable("requests at " + reply));
    for (size_t i = 2; i < times.size(); ++i) {
        const double gap = times[i] - times[i - 1];
        QVERIFY2(gap >= 2.0 && gap <= 2.6, qPrintable("requests at " + reply));
    }
    // Back within 2.5 s of the source's return is the sum of the two: the
    // next request within 2.1 s (the pause and its spread) and the answer
    // heard a few tenths later. Each is held to its own bound with room for
    // a busy machine; the sum is measured by the outage benchmark.
    const auto asked = std::find_if(times.begin(), times.end(), [](double time) { return time >= 0; });
    QVERIFY2(asked != times.end(), qPrintable("no request after the source's return: " + reply));
    QVERIFY2(*asked <= 2.25, qPrintable(QString("asked again %1 s after the source's return").arg(*asked)));
    QVERIFY2(playingAfter - *asked <= 1.5,
             qPrintable(QString("playing %1 s after the request that found the source back").arg(playingAfter - *asked)));
    qInfo("source back: asked again after %.2f s, playing after %.2f s", *asked, playingAfter);
    player->close();
}

void GstMediaPlayerTest::connectionDrop_withGrownMargin_isNotHeard_data()
{
    // Where the relay sends the next connection: the station it came from
    // ("first"), or the one its command switches to.
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("breaking"); // the relay's command
    // icecast answers the next connection with a burst of what it sent last,
    // which overlaps what the player holds: the join is found in the bytes.
    QTest::newRow("same station") << "first" << "reset";
    // The station restarted between the two connections: the next one's
    // bytes continue nothing the player has, and it starts with the fresh
    // source's first audio (the burst reaches back to it).
    QTest::newRow("station restarted") << "restarted" << "reset";
    // Nothing more arrives and nothing ends (a router forgot the
    // connection): the player gives it up before what it holds runs out.
    QTest::newRow("same station, connection silenced") << "first" << "silence";
    // The next connection reaches a server that encodes the same programme
    // itself (another bitrate, the same moment of it): its burst repeats
    // seconds the player holds, in bytes that match none of them, so the
    // join can only be found in the decoded audio.
    QTest::newRow("twin station, encoded again") << "twin" << "reset";
}

// Seconds of audio are queued when the connection breaks (a Wi-Fi handover,
// a NAT timeout): they play on while the next connection is made, and the
// next one's audio follows them with nothing heard twice, nothing left out
// and no gap.
void GstMediaPlayerTest::connectionDrop_withGrownMargin_isNotHeard()
{
    QFETCH(QString, next);
    QFETCH(QString, breaking);
    using namespace std::chrono_literals;
    const bool restarted = next == QLatin1String("restarted");
    const bool twin = next == QLatin1String("twin");
    QVERIFY2(startPulse(), "no PulseAudio for the test");
    PythonPeer station;
    QString error;
    QStringList options{"--programme", "timecode", "--relay"};
    // 192k against the first's 128k: not one frame of the same size, so no
    // byte run of the two can agree.
    if (twin)
        options << "--twin" << "192k";
    const QString url = station.startModule("testkit.station_ctl", options, "URL ", &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    // icecast's burst is the last 64 KiB its source sent (4 s at 128 kbit/s):
    // a younger station has less to give, and the margin would be grown at
    // 40 ms a second.
    QTest::qWait(4500);
    GstMediaPlayer player;
    player.setVolume(100);
    player.setURL(url.toStdString());
    WAIT_STATUS(player, "^Playing$", 15000);
    const auto held = [&] { return player.margin().queued + player.margin().inOutput; };
    QVERIFY2(waitUntil([&] { return held() >= 2500ms; }, 20000),
             qPrintable(QString("the margin stayed at %1 ms").arg(held().count())));

    // A clean run first, nothing broken: it reads as every step once, in
    // order, each as long as a step at the player's tempo. A reading that
    // missed steps or misplaced them would make the checks below blind.
    const double tempo = player.margin().tempo;
    const QByteArray cleanAudio = m_pulse->record(2400);
    const timecode::Reading clean = timecode::read(cleanAudio);
    QVERIFY2(clean.runs.size() >= 11, qPrintable("a clean run read as " + clean.text()));
    QVERIFY2(std::all_of(clean.moves.begin(), clean.moves.end(),
                         [](const timecode::Move &move) { return move.by == 1 && !move.afterSilence; }),
             qPrintable("a clean run read as " + clean.text()));
    for (size_t i = 1; i + 1 < clean.runs.size(); ++i)
        QVERIFY2(std::abs(clean.runs[i].lengthMs - timecode::stepMs / tempo) <= 30,
                 qPrintable(QString("a clean run at tempo %1 read as %2").arg(tempo).arg(clean.text())));
    const auto [shortest, longest] = std::minmax_element(clean.runs.begin() + 1, clean.runs.end() - 1,
                                                         [](const timecode::Run &a, const timecode::Run &b) {
                                                             return a.lengthMs < b.lengthMs;
                                                         });
    // The same run cut in the middle and joined again with a few ms heard
    // twice or left out reads as shifted by them, to a millisecond: less
    // than the step checks below can see.
    constexpr int cutMs = 1200;
    QStringList joinsRead;
    for (const int joinedMs : {-13, 26}) {
        const qsizetype cut = qsizetype(44100) * cutMs / 1000 * 2;
        const qsizetype moved = qsizetype(44100) * std::abs(joinedMs) / 1000 * 2;
        const QByteArray joined = cleanAudio.left(cut) + cleanAudio.mid(joinedMs > 0 ? cut - moved : cut + moved);
        const double read = timecode::read(joined).shiftMs(cutMs, 250, cutMs);
        QVERIFY2(std::abs(read - joinedMs) <= 2,
                 qPrintable(QString("a clean run joined with %1 ms read as shifted %2 ms").arg(joinedMs).arg(read)));
        joinsRead += QString("%1 ms as %2").arg(joinedMs).arg(read, 0, 'f', 1);
    }
    qInfo("clean run: %zu steps in order, inner ones %d-%d ms at tempo %.2f; joined again with %s", clean.runs.size(),
          shortest->lengthMs, longest->lengthMs, tempo, qPrintable(joinsRead.join(", ")));

    QElapsedTimer sinceRestart;
    if (restarted) {
        QVERIFY2(station.command("restart_station", &error, nullptr, PythonPeer::Wait::Awaited), qPrintable(error));
        sinceRestart.start();
    }
    if (twin)
        QVERIFY2(station.command("twin", &error), qPrintable(error));
    // The recording goes on past the end of what was queued at the reset,
    // and 2.5 s into what the next connection brought.
    constexpr int resetAtMs = 1500;
    const int recordMs = resetAtMs + int(held().count()) + 2500;
    std::chrono::milliseconds before{0};
    qint64 restartedBeforeResetMs = 0;
    QString broken;
    const QByteArray heard = m_pulse->record(recordMs, resetAtMs, [&] {
        before = held();
        restartedBeforeResetMs = restarted ? sinceRestart.elapsed() : 0;
        if (!station.command(breaking, &error, &broken))
            broken = error;
    });
    QVERIFY2(heard.size() >= qsizetype(44100) * 2 * (recordMs - 100) / 1000, "the recording came out short");
    QCOMPARE(broken, QStringLiteral("1"));
    QString reply;
    QVERIFY2(station.command("requests", &error, &reply), qPrintable(error));
    const std::vector<double> requests = secondsIn(reply);
    QVERIFY2(station.command("resets", &error, &reply), qPrintable(error));
    const std::vector<double> resets = secondsIn(reply);
    QVERIFY(resets.size() == 1);
    QString firstBytesReply;
    QVERIFY2(station.command("first_bytes", &error, &firstBytesReply), qPrintable(error));
    const std::vector<double> firstBytes = secondsIn(firstBytesReply);
    QString stations;
    QVERIFY2(station.command("stations", &error, &stations), qPrintable(error));

    const qsizetype first = firstSound(heard, 300);
    double silenceAt = 0;
    const double silence = longestSilenceMs(heard.mid(first * 2), 300, &silenceAt);
    const timecode::Reading reading = timecode::read(heard);
    const auto &runs = reading.runs;
    const auto &moves = reading.moves;
    // The restarted station's first step: the last run of step 0, as the
    // recording ends well within a cycle of it.
    size_t join = runs.size();
    if (restarted) {
        const auto last = std::find_if(runs.rbegin(), runs.rend(), [](const timecode::Run &run) { return run.step == 0; });
        join = last == runs.rend() ? runs.size() : size_t(runs.rend() - last) - 1;
    }
    // Moves other than +1 (or 0, a step going on after a gap), for the
    // messages.
    QStringList odd;
    for (const timecode::Move &move : moves) {
        if (move.by < 0 || move.by > 1 || move.afterSilence)
            odd += QString("%1->%2 at %3 ms%4")
                       .arg(move.from)
                       .arg(move.to)
                       .arg(move.atMs)
                       .arg(move.afterSilence ? " after silence" : "");
    }
    QStringList requestTimes;
    for (double time : requests)
        requestTimes += QString::number(time, 'f', 3);
    // Where what was held at the reset has been heard, and the next
    // connection's audio begins; the shift of the time code across it.
    const int joinMs = resetAtMs + int(before.count());
    const double shift = reading.shiftMs(joinMs, 400, 2000);
    qInfo("%s: margin %lld ms at the reset; longest silence %.0f ms at %.0f ms (reset at %d ms); "
          "%zu steps heard, moves off +1: %s; time code shifted %.1f ms across %d ms; "
          "%zu requests at %s s to %s, the reset at %.3f s",
          QTest::currentDataTag(), qlonglong(before.count()), silence,
          double(first) * 1000 / 44100 + silenceAt, resetAtMs, runs.size(), qPrintable(odd.join(", ")), shift,
          joinMs, requests.size(), qPrintable(requestTimes.join(' ')), qPrintable(stations), resets.front());
    const QString seen = "steps heard: " + reading.text();

    QVERIFY2(before >= 2000ms, qPrintable(QString("only %1 ms held at the reset").arg(before.count())));
    // The next connection went where the row sends it, and that station
    // answered it: what follows the join is its audio (the twin's other
    // bytes), not the first station's.
    QVERIFY2(stations.split(' ').value(1) == next && firstBytes.size() >= 2 && firstBytes[1] >= 0,
             qPrintable(QString("connections went to %1 (not a second to %2), their first bytes at %3 s")
                            .arg(stations, next, firstBytesReply)));
    if (twin) {
        // Its burst reached back into what the player had at the reset (the
        // first station's live edge, as the twin's is at the same moment):
        // seconds for the join to find and leave out, not a few ms that
        // would pass unnoticed. 192 kbit/s is 24 bytes a ms.
        QVERIFY2(station.command("bursts", &error, &reply), qPrintable(error));
        const QStringList burst = reply.split(' ').value(1).split('/');
        QVERIFY2(burst.size() == 2, qPrintable("bursts: " + reply));
        const double burstMs = burst[1].toDouble() / 24;
        const double repeatsMs = burstMs - (burst[0].toDouble() - resets.front()) * 1000;
        qInfo("the twin's burst: %s bytes %.0f ms after the reset, %.0f ms of audio, %.0f ms of it from before the "
              "reset",
              qPrintable(burst[1]), (burst[0].toDouble() - resets.front()) * 1000, burstMs, repeatsMs);
        QVERIFY2(repeatsMs >= 1000, qPrintable(QString("the twin's burst (%1 bytes %2 s after the reset) reached "
                                                       "back only %3 ms before it")
                                                   .arg(burst[1])
                                                   .arg(burst[0].toDouble() - resets.front())
                                                   .arg(repeatsMs)));
    }
    if (restarted) {
        // Its burst reached back to its first audio only while it was younger
        // than the burst (64 KiB, 4 s at 128 kbit/s) when the player came.
        QVERIFY2(requests.size() >= 2 && restartedBeforeResetMs / 1000.0 + requests[1] - resets.front() < 3.5,
                 qPrintable(QString("the restarted station was %1 s old at the reset; requests at %2 s")
                                .arg(restartedBeforeResetMs / 1000.0)
                                .arg(requestTimes.join(' '))));
    }
    // Sound from the start (it was playing) to the end (it plays on).
    QVERIFY2(first < 44100 / 10 && !runs.empty() && runs.back().startMs + runs.back().lengthMs >= recordMs - 300,
             qPrintable(QString("first sound at %1 ms of %2 ms; %3").arg(first * 1000 / 44100).arg(recordMs).arg(seen)));
    // Up to 50 ms: what a decoder may lose where a connection was cut in
    // the middle of a frame (an MP3 frame is 26 ms). A restarted encoder
    // adds its own delay before its first audio, 25 ms here (LAME's 576
    // samples and the decoder's 529).
    QVERIFY2(silence <= (restarted ? 75 : 50),
             qPrintable(QString("%1 ms of silence %2 ms into the recording, the reset at %3 ms; %4")
                            .arg(silence)
                            .arg(double(first) * 1000 / 44100 + silenceAt)
                            .arg(resetAtMs)
                            .arg(seen)));
    // The twin decodes to the first's very samples (one ffmpeg feeds both),
    // so its join has no station's own loss to allow for either.
    for (size_t i = 0; i < moves.size(); ++i) {
        if (i + 1 == join)
            continue;
        QVERIFY2(moves[i].by >= 0, qPrintable(QString("audio heard again: steps %1 to %2 (%3 of them, up to %4 ms); ")
                                                  .arg(moves[i].to)
                                                  .arg(moves[i].from)
                                                  .arg(1 - moves[i].by)
                                                  .arg((1 - moves[i].by) * timecode::stepMs)
                                              + odd.join(", ") + "; " + seen));
        QVERIFY2(moves[i].by <= 1, qPrintable("audio left out: " + odd.join(", ") + "; " + seen));
    }
    // Steps heard as long as a step at any tempo the player takes (4 %
    // faster to 15 % slower): a few tens of ms of a join repeated or left
    // out show here, not as a step out of order.
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
        if (moves[i - 1].afterSilence || moves[i].afterSilence || i == join || i + 1 == join)
            continue;
        QVERIFY2(runs[i].lengthMs >= timecode::stepMs / 1.04 - 30 && runs[i].lengthMs <= timecode::stepMs / 0.85 + 30,
                 qPrintable(QString("step %1 heard for %2 ms at %3 ms; %4")
                                .arg(runs[i].step)
                                .arg(runs[i].lengthMs)
                                .arg(runs[i].startMs)
                                .arg(seen)));
    }
    // Less than that shows here: the time code after the join goes on where
    // the one before it would have, heard twice, left out or held up by a
    // silence. Bound: within 1 ms in every run of the byte joins and of the
    // twin's; an MP3 frame (26 ms) or a decoder's delay (12 ms) is well
    // beyond it.
    if (!restarted)
        QVERIFY2(std::abs(shift) <= 5, qPrintable(QString("the time code after the join at %1 ms is %2 ms %3 where it "
                                                          "went before it; %4")
                                                      .arg(joinMs)
                                                      .arg(std::abs(shift))
                                                      .arg(shift > 0 ? "behind" : "ahead of")
                                                      .arg(seen)));
    if (restarted) {
        QVERIFY2(join + 3 <= runs.size(), qPrintable("the restarted station was not heard for 3 steps; " + seen));
        // What was queued at the reset is heard before it, none of it lost.
        QVERIFY2(runs[join].startMs >= resetAtMs + before.count() - 250,
                 qPrintable(QString("the restarted station heard from %1 ms, the reset at %2 ms with %3 ms queued; %4")
                                .arg(runs[join].startMs)
                                .arg(resetAtMs)
                                .arg(before.count())
                                .arg(seen)));
    }
    // One new connection for the one drop.
    QCOMPARE(int(requests.size()), 2);
    QCOMPARE(statusOf(player), QStringLiteral("Playing"));
    player.close();
}

// Early on, little is queued (a station without a burst fills the margin as
// it plays): a drop then is heard for as long as the next connection takes
// to bring audio beyond what was queued, not longer, and nothing is heard
// twice.
void GstMediaPlayerTest::connectionDrop_inTheFirstSeconds_isHeardNoLongerThanTheReconnect()
{
    QVERIFY2(startPulse(), "no PulseAudio for the test");
    PythonPeer station;
    QString error;
    const QString url = station.startModule("testkit.station_ctl",
                                            {"--programme", "timecode", "--no-burst", "--relay"}, "URL ", &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    GstMediaPlayer player;
    player.setVolume(100);
    player.setURL(url.toStdString());
    WAIT_STATUS(player, "^Playing$", 15000);
    // Playing comes with the first sound; the recording starts a little
    // later and the reset comes about a second after the first sound.
    constexpr int resetAtMs = 800;
    GstMediaPlayer::Margin before;
    QString broken;
    const QByteArray heard = m_pulse->record(6000, resetAtMs, [&] {
        before = player.margin();
        if (!station.command("reset", &error, &broken))
            broken = error;
    });
    QVERIFY2(heard.size() >= 44100 * 2 * 5, "the recording came out short");
    QCOMPARE(broken, QStringLiteral("1"));
    QString reply;
    QVERIFY2(station.command("requests", &error, &reply), qPrintable(error));
    const std::vector<double> requests = secondsIn(reply);
    const QString requestTimes = reply;
    QVERIFY2(station.command("first_bytes", &error, &reply), qPrintable(error));
    const std::vector<double> firstBytes = secondsIn(reply);
    QVERIFY2(station.command("resets", &error, &reply), qPrintable(error));
    const std::vector<double> resets = secondsIn(reply);
    QVERIFY2(resets.size() == 1 && firstBytes.size() == 2 && firstBytes[1] >= 0,
             qPrintable(QString("requests at %1, first bytes at %2").arg(requestTimes, reply)));

    const qsizetype first = firstSound(heard, 300);
    double silenceAt = 0;
    const double silence = longestSilenceMs(heard.mid(first * 2), 300, &silenceAt);
    const timecode::Reading reading = timecode::read(heard);
    // From the reset to the next connection's first bytes, on the relay's
    // clock: no engine can play what had not come, beyond what it held.
    const double reconnectMs = (firstBytes[1] - resets.front()) * 1000;
    const double queuedMs = double((before.queued + before.inOutput).count());
    // Those bytes still pass the decoder and the stretcher and wait for the
    // sound server's next request: a tenth of a second.
    const double boundMs = std::max(0.0, reconnectMs - queuedMs) + 100;
    qInfo("first seconds: margin %.0f ms at the reset, next connection's first bytes %.0f ms after it; "
          "longest silence %.0f ms at %.0f ms (bound %.0f ms); largest move %d steps, %d back; requests %zu",
          queuedMs, reconnectMs, silence, double(first) * 1000 / 44100 + silenceAt, boundMs, reading.largestMove(),
          reading.backwards(), requests.size());
    const QString seen = "steps heard: " + reading.text();

    QVERIFY2(first * 1000 / 44100 < resetAtMs, qPrintable(QString("first sound %1 ms into the recording, after the reset")
                                                            .arg(first * 1000 / 44100)));
    // It plays on to the end of the recording.
    QVERIFY2(!reading.runs.empty() && reading.runs.back().startMs + reading.runs.back().lengthMs >= 6000 - 300,
             qPrintable(seen));
    QVERIFY2(silence <= boundMs,
             qPrintable(QString("%1 ms of silence; %2 ms queued at the reset, the next bytes %3 ms after it; %4")
                            .arg(silence)
                            .arg(queuedMs)
                            .arg(reconnectMs)
                            .arg(seen)));
    QVERIFY2(reading.backwards() == 0, qPrintable("audio heard again; " + seen));
    QCOMPARE(int(requests.size()), 2);
    QCOMPARE(statusOf(player), QStringLiteral("Playing"));
    player.close();
}

void GstMediaPlayerTest::playsEveryStationCodec_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("aac") << "aac";
    QTest::newRow("ogg vorbis") << "vorbis";
    QTest::newRow("ogg opus") << "opus";
}

void GstMediaPlayerTest::playsEveryStationCodec()
{
    QFETCH(QString, codec);
    PythonPeer station;
    QString error;
    const QString url = station.startModule("testkit.station_ctl", {"--programme", "tone", "--codec", codec}, "URL ", &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    player.setURL(url.toStdString());
    WAIT_STATUS(player, "^Playing$", 15000);
    const int start = positionSeconds(player);
    QVERIFY2(waitUntil([&] { return positionSeconds(player) >= start + 2; }, 6000), "position did not advance");
    QCOMPARE(statusOf(player), QStringLiteral("Playing"));
}

void GstMediaPlayerTest::faultTable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("failure"); // what the status must show while it fails
    QTest::addColumn<int>("failWithinMs");
    QTest::addColumn<bool>("keepsPlaying"); // the fault is one the stream must play through

    const auto reconnecting = [](const QString &cause) { return "^Retrying: " + cause + "$"; };
    QTest::newRow("accepts and stays silent") << "silent" << reconnecting("no answer") << 15000 << false;
    QTest::newRow("accepts and closes") << "close" << reconnecting("no answer") << 5000 << false;
    QTest::newRow("404") << "404" << reconnecting("not found \\(404\\)") << 5000 << false;
    QTest::newRow("403") << "403" << reconnecting("forbidden \\(403\\)") << 5000 << false;
    QTest::newRow("500") << "500" << reconnecting("server error \\(500\\)") << 5000 << false;
    QTest::newRow("503") << "503" << reconnecting("server busy \\(503\\)") << 5000 << false;
    QTest::newRow("html page") << "html" << reconnecting("not playable") << 8000 << false;
    QTest::newRow("short text answer") << "short" << reconnecting("not playable") << 8000 << false;
    QTest::newRow("garbage") << "garbage" << reconnecting("(not playable|no audio)") << 15000 << false;
    QTest::newRow("a byte a second") << "trickle" << reconnecting("no audio") << 15000 << false;
    QTest::newRow("closed mid-stream") << "drop" << reconnecting("(stream ended|connection lost)") << 10000 << false;
    QTest::newRow("reset mid-stream") << "reset" << reconnecting("(stream ended|connection lost)") << 10000 << false;
    QTest::newRow("redirect loop") << "loop" << reconnecting("too many redirects") << 8000 << false;
    QTest::newRow("64 KiB head line") << "longhead" << reconnecting("answer too long") << 8000 << false;
    QTest::newRow("not an HTTP answer") << "nothttp" << reconnecting("bad answer") << 8000 << false;
    QTest::newRow("broken ICY metadata") << "badmeta" << QString() << 0 << true;
    QTest::newRow("sample rate and channels change") << "ratechange" << QString() << 0 << true;
    QTest::newRow("redirect") << "redirect" << QString() << 0 << true;
    // Refused before anything is asked of the address: 10.0.0.1 is not even
    // reachable from the test's network, which would read "unreachable".
    QTest::newRow("redirect to a file") << "tofile" << reconnecting("redirect refused") << 5000 << false;
    QTest::newRow("redirect to data") << "todata" << reconnecting("redirect refused") << 5000 << false;
    QTest::newRow("redirect to a private address") << "toprivate" << reconnecting("redirect refused") << 5000 << false;
    QTest::newRow("redirect to a name for loopback") << "toname" << QString() << 0 << true;
    QTest::newRow("sample rate beyond the output") << "hugerate" << reconnecting("not playable") << 8000 << false;
    QTest::newRow("channels beyond the output") << "manychannels" << reconnecting("not playable") << 8000 << false;
}

void GstMediaPlayerTest::faultTable()
{
    runFaultCase(false);
}

// The same faults when the first answer is read off a request the program
// sent as it started: it must end in the same status, and a stream that
// plays must play off that one request, not a second one.
void GstMediaPlayerTest::faultTable_requestSentAhead_data()
{
    faultTable_data();
}

void GstMediaPlayerTest::faultTable_requestSentAhead()
{
    runFaultCase(true);
}

int GstMediaPlayerTest::requestsFor(const QString &path) const
{
    const QByteArray reply = httpReply(m_faultPort, "/_count/" + path.toLatin1());
    const qsizetype body = reply.indexOf("\r\n\r\n");
    bool ok = false;
    const int count = body < 0 ? -1 : reply.mid(body + 4).trimmed().toInt(&ok);
    return ok ? count : -1;
}

std::vector<double> GstMediaPlayerTest::requestTimes(const QString &path, int skip) const
{
    const QByteArray reply = httpReply(m_faultPort, "/_times/" + path.toLatin1());
    const qsizetype body = reply.indexOf("\r\n\r\n");
    std::vector<double> times;
    if (body >= 0) {
        for (const QByteArray &time : reply.mid(body + 4).trimmed().split(' ')) {
            if (!time.isEmpty())
                times.push_back(time.toDouble());
        }
    }
    times.erase(times.begin(), times.begin() + std::min<size_t>(size_t(std::max(skip, 0)), times.size()));
    return times;
}

void GstMediaPlayerTest::runFaultCase(bool requestAhead)
{
    QFETCH(QString, path);
    QFETCH(QString, failure);
    QFETCH(int, failWithinMs);
    QFETCH(bool, keepsPlaying);
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    QVERIFY(httpGet(m_faultPort, "/_break/" + path.toLatin1()));

    TickMonitor ticks;
    const int requestsBefore = requestsFor(path);
    QVERIFY(requestsBefore >= 0);
    if (requestAhead) {
        media::sendFirstRequest(faultUrl(path).toStdString());
        // On the wire before the player exists.
        QVERIFY(waitUntil([&] { return requestsFor(path) == requestsBefore + 1; }, 2000));
    }
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    player.setURL(faultUrl(path).toStdString());
    if (keepsPlaying) {
        WAIT_STATUS(player, "^Playing$", 10000);
        // A redirect is the HTTP source's to follow, on a request of its own.
        if (requestAhead && path != "redirect")
            QCOMPARE(requestsFor(path), requestsBefore + 1);
        const int start = positionSeconds(player);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 7000) {
            QCOMPARE(statusOf(player), QStringLiteral("Playing"));
            const QString name = nameOf(player);
            QVERIFY2(!name.contains(QChar(0xFFFD)) && name.size() <= 256, qPrintable(name));
            QTest::qWait(100);
        }
        QVERIFY2(positionSeconds(player) >= start + 5, player.currentPositionString().c_str());
    } else {
        WAIT_STATUS(player, failure, failWithinMs);
        QCOMPARE(QString::fromStdString(player.currentPositionString()), QString());
        QCOMPARE(nameOf(player).isEmpty(), false);
        // The station comes back: the engine finds it without being asked.
        QVERIFY(httpGet(m_faultPort, "/_heal/" + path.toLatin1()));
        WAIT_STATUS(player, "^Playing$", 25000);
        QVERIFY(httpGet(m_faultPort, "/_break/" + path.toLatin1()));
    }
    QVERIFY2(ticks.worstGapMs() < tickGapLimitMs, qPrintable(QString("tick gap %1 ms").arg(ticks.worstGapMs())));

    // The Internet button's reconnect works after every fault.
    player.close();
    QCOMPARE(statusOf(player), QStringLiteral("Ready"));
    if (requestAhead)
        media::sendFirstRequest(faultUrl("ok").toStdString());
    player.setURL(faultUrl("ok").toStdString());
    player.play();
    WAIT_STATUS(player, "^Playing$", 10000);
    // Playback starts on the first audio; the title comes with the first
    // metadata block, which may follow it.
    const QString title = QString::fromUtf8("Pjesma o čaši i žutom suncu");
    QVERIFY2(waitUntil([&] { return nameOf(player) == title; }, 5000), qPrintable(nameOf(player)));
    player.close();
}

namespace {

// What the engine logs while a test runs; every message, whatever its category.
QStringList &logged()
{
    static QStringList messages;
    return messages;
}

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logged().append(message);
}

} // namespace

void GstMediaPlayerTest::redirects_areJudgedAlikeOnEitherPath_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("logged"); // a text the log must show; empty: nothing in particular

    // A numeric address is fetched on a request of the engine's own, a
    // name by the HTTP source: both are redirected, and judged, the same way.
    const QString refused = "^Retrying: redirect refused$";
    QTest::newRow("by name, followed") << "localhost" << "redirect" << "^Playing$" << QString();
    QTest::newRow("by name, to a file") << "localhost" << "tofile" << refused << "file:///etc/passwd";
    QTest::newRow("by name, to a private address") << "localhost" << "toprivate" << refused << "10.0.0.1";
    QTest::newRow("by name, in a loop") << "localhost" << "loop" << "^Retrying: too many redirects$" << QString();
    // No address at all, logged as the station sent it with its controls
    // written out.
    const QString malformed = "^Retrying: bad answer$";
    QTest::newRow("escape sequences") << "127.0.0.1" << "escapes" << malformed
                                      << "file:///\\x1b[2J\\x1b]0;owned\\x07red\\x1b[31m\\x9b0m";
    QTest::newRow("escape sequences, by name") << "localhost" << "escapes" << malformed << "\\x1b[2J";
}

void GstMediaPlayerTest::redirects_areJudgedAlikeOnEitherPath()
{
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QString, status);
    QFETCH(QString, logged);
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    QVERIFY(httpGet(m_faultPort, "/_break/" + path.toLatin1()));
    ::logged().clear();
    const QtMessageHandler before = qInstallMessageHandler(keepMessage);
    struct Restore
    {
        QtMessageHandler handler;
        ~Restore() { qInstallMessageHandler(handler); }
    } restore{before};

    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    player.setURL(QString("http://%1:%2/%3").arg(host).arg(m_faultPort).arg(path).toStdString());
    WAIT_STATUS(player, status, 10000);
    if (!logged.isEmpty()) {
        QVERIFY2(waitUntil([&] { return ::logged().join('\n').contains(logged); }, 2000),
                 qPrintable("never logged: " + logged + "\nlogged: " + ::logged().join('\n')));
    }
    player.close();
    for (const QString &message : ::logged()) {
        for (const QChar c : message)
            QVERIFY2(c.unicode() >= 0x20 && (c.unicode() < 0x7F || c.unicode() > 0x9F),
                     qPrintable("a control character reached the log: " + message.toUtf8().toPercentEncoding(" /:;[]'")));
    }
}

void GstMediaPlayerTest::refusedUntilTheServerStarts_recovers()
{
    const quint16 port = freePort();
    const QString url = QString("http://127.0.0.1:%1/ok").arg(port);
    TickMonitor ticks;
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    player.setURL(url.toStdString());
    WAIT_STATUS(player, "^Retrying: refused$", 5000);
    QCOMPARE(nameOf(player), url);
    QVERIFY2(ticks.worstGapMs() < tickGapLimitMs, qPrintable(QString("tick gap %1 ms").arg(ticks.worstGapMs())));

    PythonPeer server;
    QString error;
    QVERIFY2(!server.startModule("testkit.fault_server", {"--port", QString::number(port)}, "PORT ", &error).isEmpty(),
             qPrintable(error));
    WAIT_STATUS(player, "^Playing$", 15000);

    // Closing stops the attempts for good.
    server.stop();
    WAIT_STATUS(player, "^Retrying: (stream ended|connection lost|refused)$", 10000);
    player.close();
    QTest::qWait(2500);
    QCOMPARE(statusOf(player), QStringLiteral("Ready"));
}

void GstMediaPlayerTest::nameAndTitle_sameOnEveryConnection_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name"); // the media name the panel shows
    // Both stations send it in Windows-1250 bytes, and drop every listener
    // after 3 s.
    QTest::newRow("station name, no titles") << "nameonly" << QString::fromUtf8("Radio Žuti Kolovoz");
    QTest::newRow("ICY title") << "drop" << QString::fromUtf8("Pjesma o čaši i žutom suncu");
}

// The first connection (its request sent ahead, as at start-up), an
// automatic reconnect and the Internet button's reconnect read the same
// answer into the same words.
void GstMediaPlayerTest::nameAndTitle_sameOnEveryConnection()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    QVERIFY(httpGet(m_faultPort, "/_break/" + path.toLatin1()));
    const std::string url = faultUrl(path).toStdString();
    media::sendFirstRequest(url);
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    player.setURL(url);
    for (const char *connection : {"first", "automatic", "Internet"}) {
        if (QByteArray(connection) == "automatic") {
            WAIT_STATUS(player, "^Retrying: .*$", 10000);
        } else if (QByteArray(connection) == "Internet") {
            player.close();
            player.setURL(url);
            player.play();
        }
        WAIT_STATUS(player, "^Playing$", 10000);
        QVERIFY2(waitUntil([&] { return nameOf(player) == name; }, 2500),
                 qPrintable(QString("the %1 connection shows '%2'").arg(connection, nameOf(player))));
    }
    player.close();
}

namespace {

// The desktop a proxy row runs on. GIO picks its proxy resolver and settings
// backend once per process, so each row runs in a process of its own (see
// CMakeLists.txt); this is set before anything asks GIO.
struct ProxyDesktop
{
    bool gnome = false;           // GIO's GNOME resolver, reading GSettings
    QByteArray settings;          // GSettings keyfile content, with gnome
    QByteArray environmentProxy;  // http_proxy, if any
};

// GSettings for the GNOME resolver through GIO's keyfile backend, as a GNOME
// session keeps them (in dconf). Loopback is not exempted here, as it is by
// default, so that the test station counts.
QByteArray gnomeProxySettings(const QString &mode, const QString &port, const QString &pacUrl = {})
{
    QByteArray settings = "[system/proxy]\nmode='" + mode.toLatin1() + "'\nignore-hosts=@as []\n";
    if (!pacUrl.isEmpty())
        settings += "autoconfig-url='" + pacUrl.toLatin1() + "'\n";
    if (!port.isEmpty())
        settings += "\n[system/proxy/http]\nhost='127.0.0.1'\nport=" + port.toLatin1() + "\n";
    return settings;
}

// Returns an error text, or nothing once the desktop is in place.
QString useProxyDesktop(const ProxyDesktop &desktop, const QString &configFolder)
{
    if (desktop.gnome) {
        const QString folder = configFolder + "/glib-2.0/settings";
        if (!QDir().mkpath(folder))
            return "cannot make " + folder;
        QFile keyfile(folder + "/keyfile");
        if (!keyfile.open(QIODevice::WriteOnly) || keyfile.write(desktop.settings) != desktop.settings.size())
            return "cannot write " + keyfile.fileName();
        qputenv("XDG_CONFIG_HOME", configFolder.toLocal8Bit());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        qputenv("GIO_USE_PROXY_RESOLVER", "gnome");
    } else {
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("GIO_USE_PROXY_RESOLVER");
    }
    if (desktop.environmentProxy.isEmpty())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", desktop.environmentProxy);
    // A resolver made before this point follows some other desktop.
    const char *resolver = G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default());
    if (desktop.gnome != (QByteArray(resolver) == "GProxyResolverGnome"))
        return QString("GIO's proxy resolver is %1 already: run this row in a process of its own").arg(resolver);
    return {};
}

} // namespace

void GstMediaPlayerTest::proxy_carriesEveryConnection_data()
{
    QTest::addColumn<bool>("gnome");
    QTest::addColumn<QString>("mode");    // GSettings' proxy mode, with gnome
    QTest::addColumn<bool>("inEnvironment");
    QTest::newRow("environment") << false << "" << true;
    QTest::newRow("environment-gnome") << true << "none" << true;
    QTest::newRow("gnome-manual") << true << "manual" << false;
}

// Every connection goes through the proxy the listener chose, in the
// environment (as desktops hand settings to programs they start) or in the
// desktop's settings: the station sees none from anywhere else, the request
// sent as the program starts included, and the status texts are the same as
// without it.
void GstMediaPlayerTest::proxy_carriesEveryConnection()
{
    QFETCH(bool, gnome);
    QFETCH(QString, mode);
    QFETCH(bool, inEnvironment);
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    PythonPeer proxy;
    QString error;
    const QString port = proxy.startModule("testkit.http_proxy", {}, "PORT ", &error);
    QVERIFY2(!port.isEmpty(), qPrintable(error));
    const auto forwarded = [&] {
        const QByteArray reply = httpReply(quint16(port.toUInt()), "/_count");
        const qsizetype body = reply.indexOf("\r\n\r\n");
        return body < 0 ? -1 : reply.mid(body + 4).trimmed().toInt();
    };
    QTemporaryDir config;
    ProxyDesktop desktop;
    desktop.gnome = gnome;
    if (gnome)
        desktop.settings = gnomeProxySettings(mode, mode == "manual" ? port : QString());
    if (inEnvironment)
        desktop.environmentProxy = ("http://127.0.0.1:" + port + "/").toLatin1();
    error = useProxyDesktop(desktop, config.path());
    if (!error.isEmpty())
        QSKIP(qPrintable(error));

    const std::string url = faultUrl("ok").toStdString();
    const int directBefore = requestsFor("ok");
    media::sendFirstRequest(url);
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    player.setURL(url);
    WAIT_STATUS(player, "^Playing$", 10000);
    QCOMPARE(forwarded(), 1);
    const QString title = QString::fromUtf8("Pjesma o čaši i žutom suncu");
    QVERIFY2(waitUntil([&] { return nameOf(player) == title; }, 5000), qPrintable(nameOf(player)));

    player.close();
    player.setURL(url);
    player.play();
    WAIT_STATUS(player, "^Playing$", 10000);
    QCOMPARE(forwarded(), 2);
    // Every request the station saw came through the proxy.
    QCOMPARE(requestsFor("ok") - directBefore, 2);

    // A station that refuses says so in the same words through the proxy.
    player.close();
    QVERIFY(httpGet(m_faultPort, "/_break/404"));
    player.setURL(faultUrl("404").toStdString());
    WAIT_STATUS(player, "^Retrying: not found \\(404\\)$", 5000);
    QCOMPARE(forwarded(), 3);
    player.close();
    qunsetenv("http_proxy");
}

// The desktop names a configuration script that cannot be had: the station
// is not asked directly instead, and the status says why.
void GstMediaPlayerTest::proxy_unknown_isACauseNotADirectConnection()
{
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    QTemporaryDir config;
    ProxyDesktop desktop;
    desktop.gnome = true;
    desktop.settings = gnomeProxySettings("auto", {}, "http://127.0.0.1:9/nowhere.pac");
    const QString error = useProxyDesktop(desktop, config.path());
    if (!error.isEmpty())
        QSKIP(qPrintable(error));

    const std::string url = faultUrl("ok").toStdString();
    const int directBefore = requestsFor("ok");
    media::sendFirstRequest(url);
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    player.setURL(url);
    WAIT_STATUS(player, "^Retrying: proxy not known$", 10000);
    QTest::qWait(1500); // the next attempts, too
    QCOMPARE(requestsFor("ok") - directBefore, 0);
    player.close();
}

void GstMediaPlayerTest::noSoundServer_waitsWithoutAskingTheStation_thenPlays()
{
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    QVERIFY(httpGet(m_faultPort, "/_break/ok"));
    const QByteArray serverBefore = qgetenv("PULSE_SERVER");
    QTemporaryDir nowhere;
    qputenv("PULSE_SERVER", ("unix:" + nowhere.path() + "/native").toLocal8Bit());

    TickMonitor ticks;
    const int requestsBefore = requestsFor("ok");
    auto player = media::createMediaPlayer();
    player->setVolume(100);
    player->setURL(faultUrl("ok").toStdString());
    WAIT_STATUS(*player, "^No sound output$", 3000);
    // The first attempt asked the station; those that wait for a sound
    // server (one a second) ask it nothing.
    const int asked = requestsFor("ok") - requestsBefore;
    QVERIFY2(asked <= 1, qPrintable(QString("%1 requests before the sound output failed").arg(asked)));
    QTest::qWait(4000);
    QCOMPARE(statusOf(*player), QStringLiteral("No sound output"));
    QCOMPARE(requestsFor("ok") - requestsBefore, asked);

    // A sound server appears (start() points PULSE_SERVER at it).
    PulseServer pulse;
    QString error;
    QVERIFY2(pulse.start(&error), qPrintable(error));
    QElapsedTimer sinceServer;
    sinceServer.start();
    WAIT_STATUS(*player, "^Playing$", 3000);
    QVERIFY2(sinceServer.elapsed() < 3000, qPrintable(QString("playing %1 ms after the server came").arg(sinceServer.elapsed())));
    QCOMPARE(requestsFor("ok") - requestsBefore, asked + 1);
    const double rms = pulse.recordRms(700);
    QVERIFY2(rms > 1000, qPrintable(QString("the stream is not heard on the new server: rms %1").arg(rms)));
    QVERIFY2(ticks.worstGapMs() < tickGapLimitMs, qPrintable(QString("tick gap %1 ms").arg(ticks.worstGapMs())));

    player.reset();
    if (serverBefore.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", serverBefore);
}

void GstMediaPlayerTest::refusals_areAskedAgainGently_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("requestAhead");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("watchMs");
    QTest::addColumn<int>("minGapMs"); // between two requests
    QTest::addColumn<int>("maxGapMs");
    // A missing source is asked every 2 s (up to a twentieth more with the
    // spread), another refusal every 5 s, a station at capacity after the
    // 10 s it asks for and never before; the answer and the next request
    // take a few milliseconds on top.
    QTest::newRow("404") << "404" << false << "^Retrying: not found \\(404\\)$" << 9000 << 2000 << 2500;
    QTest::newRow("404, answered to the request sent ahead")
        << "404" << true << "^Retrying: not found \\(404\\)$" << 9000 << 2000 << 2500;
    QTest::newRow("403") << "403" << false << "^Retrying: forbidden \\(403\\)$" << 13000 << 5000 << 5600;
    QTest::newRow("503 with Retry-After: 10") << "busy" << false << "^Retrying: server busy \\(503\\)$" << 13000
                                              << 10000 << 10800;
    // A redirect the player may not follow is a refusal like another.
    QTest::newRow("redirect refused") << "tofile" << false << "^Retrying: redirect refused$" << 13000 << 5000 << 5600;
}

void GstMediaPlayerTest::refusals_areAskedAgainGently()
{
    QFETCH(QString, path);
    QFETCH(bool, requestAhead);
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    QVERIFY(httpGet(m_faultPort, "/_break/" + path.toLatin1()));
    const int before = requestsFor(path);
    if (requestAhead)
        media::sendFirstRequest(faultUrl(path).toStdString());
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    player.setURL(faultUrl(path).toStdString());
    QFETCH(QString, status);
    WAIT_STATUS(player, status, 5000);
    QFETCH(int, watchMs);
    QTest::qWait(watchMs);
    player.close();
    const std::vector<double> times = requestTimes(path, before);
    QFETCH(int, minGapMs);
    QFETCH(int, maxGapMs);
    QString seen;
    for (double time : times)
        seen += QString::number(time, 'f', 3) + " ";
    QVERIFY2(int(times.size()) >= 1 + watchMs / maxGapMs, qPrintable("requests at " + seen));
    for (size_t i = 1; i < times.size(); ++i) {
        const double gapMs = (times[i] - times[i - 1]) * 1000;
        QVERIFY2(gapMs >= minGapMs && gapMs <= maxGapMs, qPrintable("requests at " + seen));
    }
}

void GstMediaPlayerTest::brokenPlays_areAskedAgainEverLessOften()
{
    // A station whose source keeps failing: every connection plays 0.3 s
    // and ends. Each one plays, but that is no return of the station.
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    QVERIFY(httpGet(m_faultPort, "/_break/brief"));
    const int before = requestsFor("brief");
    static int warnings = 0;
    warnings = 0;
    static QtMessageHandler passOn = nullptr;
    passOn = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (type == QtWarningMsg && context.category && QByteArray(context.category) == "rj.media")
            ++warnings;
        passOn(type, context, text);
    });
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    player.setURL(faultUrl("brief").toStdString());
    int playedSeen = 0;
    bool wasPlaying = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        const bool playing = statusOf(player) == QLatin1String("Playing");
        playedSeen += playing && !wasPlaying;
        wasPlaying = playing;
        QTest::qWait(10);
    }
    player.close();
    qInstallMessageHandler(passOn);

    const std::vector<double> times = requestTimes("brief", before);
    QString seen;
    for (double time : times)
        seen += QString::number(time, 'f', 3) + " ";
    QVERIFY2(playedSeen >= 3, qPrintable(QString("played %1 times; requests at %2").arg(playedSeen).arg(seen)));
    // The first end takes the next connection at once when audio was held
    // by then (the whole 0.3 s comes in one rush and ends with it, so that
    // depends on how soon it was decoded); that one's end, or else the
    // first, is the outage's and waits its pause, and so on.
    QVERIFY2(times.size() >= 2, qPrintable("requests at " + seen));
    const size_t underneath = times[1] - times[0] < 0.5 ? 1 : 0;
    QVERIFY2(times.size() >= 5 + underneath && times.size() <= 12, qPrintable("requests at " + seen));
    QVERIFY2(times[1 + underneath] - times[underneath] >= 1.0, qPrintable("requests at " + seen));
    // From the fifth request of the outage on, 10 s at least between two.
    for (size_t i = 5 + underneath; i < times.size(); ++i)
        QVERIFY2(times[i] - times[i - 1] >= 10.0, qPrintable("requests at " + seen));
    // The same cause in a row is logged once.
    QCOMPARE(warnings, 1);
}

void GstMediaPlayerTest::closeWhileConnecting_isImmediateAndFinal()
{
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    QVERIFY(httpGet(m_faultPort, "/_break/silent"));
    TickMonitor ticks;
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    for (int round = 0; round < 5; ++round) {
        player.setURL(faultUrl("silent").toStdString());
        QCOMPARE(statusOf(player), QStringLiteral("Connecting..."));
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        player.close();
        QVERIFY2(clock.elapsed() < 100, qPrintable(QString("close took %1 ms").arg(clock.elapsed())));
        QCOMPARE(statusOf(player), QStringLiteral("Ready"));
    }
    QTest::qWait(1500);
    QCOMPARE(statusOf(player), QStringLiteral("Ready"));
    player.setURL(faultUrl("ok").toStdString());
    WAIT_STATUS(player, "^Playing$", 10000);
    QVERIFY2(ticks.worstGapMs() < tickGapLimitMs, qPrintable(QString("tick gap %1 ms").arg(ticks.worstGapMs())));
}

void GstMediaPlayerTest::internetBurst_makesOneAttemptAtATime()
{
    // Clicks on Internet (close, the address, play) as fast as the event
    // loop takes them: each drops what the one before started, and one
    // attempt runs at a time, not one proxy lookup thread per click.
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    QVERIFY(httpGet(m_faultPort, "/_break/ok"));
    const std::string url = faultUrl("ok").toStdString();
    GstMediaPlayer player({true, GstMediaPlayer::AudioOutput::Discard});
    player.setURL(url);
    WAIT_STATUS(player, "^Playing$", 10000);
    const int threads = countEntries("/proc/self/task");
    int most = threads;
    for (int click = 0; click < 20; ++click) {
        player.close();
        player.setURL(url);
        player.play();
        QTest::qWait(0);
        most = std::max(most, countEntries("/proc/self/task"));
    }
    WAIT_STATUS(player, "^Playing$", 10000);
    QVERIFY2(most <= threads + 2, qPrintable(QString("%1 threads during the burst, %2 before").arg(most).arg(threads)));
    player.close();
}

void GstMediaPlayerTest::reconnectCycles_keepThreadsAndFdsSteady()
{
    QVERIFY2(startPulse(), "no PulseAudio for the test");
    QVERIFY2(startFaultServer(), "the scripted server did not start");
    const auto player = media::createMediaPlayer();
    // Every other attempt plays off a request sent ahead, whose socket the
    // pipeline owns.
    const auto cycle = [&](const QString &path, bool requestAhead) {
        player->close();
        if (requestAhead)
            media::sendFirstRequest(faultUrl(path).toStdString());
        player->setURL(faultUrl(path).toStdString());
        player->play();
        return waitUntil([&] { return statusOf(*player) == "Playing" || statusOf(*player).startsWith("Retrying"); }, 10000);
    };
    const auto settled = [&] { return GstMediaPlayer::pendingPipelineJobs() == 0; };

    for (int i = 0; i < 4; ++i)
        QVERIFY2(cycle(i % 2 ? "404" : "ok", i >= 2), "warm-up cycle did not settle");
    player->close();
    QVERIFY2(waitUntil(settled, 10000), "teardowns did not finish");
    QTest::qWait(500);
    const int threads = countEntries("/proc/self/task");
    const int fds = countEntries("/proc/self/fd");

    for (int i = 0; i < 15; ++i)
        QVERIFY2(cycle(i % 3 == 2 ? "404" : "ok", i % 2 == 1), qPrintable(QString("cycle %1: %2").arg(i).arg(statusOf(*player))));
    player->close();
    QVERIFY2(waitUntil(settled, 10000), "teardowns did not finish");
    // Idle pool threads may linger a little after the pipelines are gone.
    const bool steady = waitUntil(
        [&] { return countEntries("/proc/self/task") <= threads && countEntries("/proc/self/fd") <= fds; }, 20000);
    QVERIFY2(steady, qPrintable(QString("threads %1 -> %2, fds %3 -> %4")
                                    .arg(threads)
                                    .arg(countEntries("/proc/self/task"))
                                    .arg(fds)
                                    .arg(countEntries("/proc/self/fd"))));
}

QTEST_GUILESS_MAIN(GstMediaPlayerTest)
#include "tst_GstMediaPlayer.moc"
