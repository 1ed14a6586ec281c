// The engine's pure parts: error mapping, timing policies, position text,
// title decoding, ICY metadata reading, joining a new connection onto an old
// one's stream, answer heads and where they lead. No network, no pipeline.
#include "platform/media/DecodedJoin.h"
#include "platform/media/HeadStep.h"
#include "platform/media/IcyMetadataReader.h"
#include "platform/media/MediaError.h"
#include "platform/media/PlaybackPolicy.h"
#include "platform/media/PositionText.h"
#include "platform/media/RedirectTarget.h"
#include "platform/media/ResponseHead.h"
#include "platform/media/StatusText.h"
#include "platform/media/StreamSplice.h"
#include "platform/media/TitleText.h"
#include "platform/media/EnvironmentProxy.h"
#include "fuzz/FuzzInputs.h"

#include <gst/gst.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>

#include <map>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace media;
using std::chrono::milliseconds;

// These let QTest data columns and QFETCH carry the engine's enums by type. BufferingAction has no
// such declaration, so its rows store it as an int instead.
Q_DECLARE_METATYPE(media::ErrorSource)
Q_DECLARE_METATYPE(media::HeadStep::Kind)
Q_DECLARE_METATYPE(media::Cause)
Q_DECLARE_METATYPE(media::policy::Refusal)

namespace {

// With RJ_FUZZ_SEEDS naming a folder, the rows of the tables that a fuzz
// target reads are written there as its inputs (tools/fuzz_seeds.sh), so
// the fuzzers start from every case written down here; the test
// fuzz_seeds_cover_tables checks that none is missing from tests/fuzz/seeds.
bool keepAsSeed(const char *target, const char *row, const std::string &input)
{
    // Without the variable nothing is written and the function returns true, so the QVERIFY
    // wrapped around every call passes in an ordinary run.
    const QString folder = qEnvironmentVariable("RJ_FUZZ_SEEDS");
    if (folder.isEmpty())
        return true;
    const QString targetFolder = folder + '/' + target;
    // The file name comes from fuzz::seedName over the row's tag and its input, so each row lands
    // in its own file, in one folder per fuzz target. Opening for writing replaces any file
    // already there under that name.
    QFile file(targetFolder + '/' + QString::fromStdString(fuzz::seedName(row, input)));
    // Each step can fail: making the folder, opening the file, or writing all of the input. Any
    // such failure returns false, which fails the test that asked for the seed, so a short seed
    // set is not left behind unnoticed.
    return QDir().mkpath(targetFolder) && file.open(QIODevice::WriteOnly)
           && file.write(input.data(), qint64(input.size())) == qint64(input.size());
}

// The copy takes the size explicitly. Rows built with embedded NUL bytes, such as the 14- and
// 17-byte title rows, therefore reach the fuzz inputs whole instead of stopping at the first zero.
std::string bytesOf(const QByteArray &bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

// QtTest runs these private slots in the order they are declared. A slot whose name ends in _data
// fills the rows, and the slot of the same name without that ending then runs once for each row.
class MediaPureTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every other slot, so the GStreamer error domains and GLib calls used below
    // work on an initialised library.
    void initTestCase() { gst_init(nullptr, nullptr); }

    void errorMapping_data();
    void errorMapping();
    void errorMapping_sameCauseIgnoresDetails();
    void stalledError_namesWhatWasMissing();

    void retryDelay_growsFromAboutASecondAndNeverPassesTen();
    void retryDelay_findsAReturningStationSoon_data();
    void retryDelay_findsAReturningStationSoon();
    void retryPause_data();
    void retryPause();
    void retryAfterOf_data();
    void retryAfterOf();
    void stallLimit_isShorterOnceAudioFlowed();
    void bufferingAction_data();
    void bufferingAction();
    void queueLimits_startWithLittleAudioButHoldMore();
    void tempo_growsTheMarginAndBringsItBack_data();
    void tempo_growsTheMarginAndBringsItBack();
    void excessToDrop_wholeSecondsPastTheHardLimit_data();
    void excessToDrop_wholeSecondsPastTheHardLimit();
    void typeFindBytes_holdFiveMp3FramesWithinTwoPackets();

    void positionText_data();
    void positionText();

    void titleText_data();
    void titleText();
    void stationNameText_dropsNamesAlreadyBroken();
    void streamTitleOf_data();
    void streamTitleOf();

    void icyReader_findsBlocksWhateverTheChunking();
    void icyReader_survivesBrokenLengths();
    void icyReader_handsOutTheAudioAlone_data();
    void icyReader_handsOutTheAudioAlone();

    void streamSplice_joinsTheNewConnectionWithoutRepeatOrGap_data();
    void streamSplice_joinsTheNewConnectionWithoutRepeatOrGap();
    void splicedStream_joinsEveryConnectionToTheLast();
    void splicedStream_takesOutOggHeadersOnce_data();
    void splicedStream_takesOutOggHeadersOnce();
    void decodedJoin_dropsWhatTheNewConnectionRepeats_data();
    void decodedJoin_dropsWhatTheNewConnectionRepeats();
    void decodedJoin_waitsForTheBurstUnlessHurried();
    void reconnectsUnderneath_data();
    void reconnectsUnderneath();
    void givesUpSilentConnection_data();
    void givesUpSilentConnection();

    void responseHead_data();
    void responseHead();
    // Takes its rows from responseHead_data, so the search for the head's end in pieces is checked
    // against exactly the lengths the whole-buffer test expects.
    void responseHead_endFoundAlikeWhateverTheChunking_data() { responseHead_data(); }
    void responseHead_endFoundAlikeWhateverTheChunking();
    void headStep_data();
    void headStep();

    void environmentProxy_data();
    void environmentProxy();
    void redirectBar_data();
    void redirectBar();
};

// Each row gives a GStreamer error domain and code, the part of the pipeline that raised it, the
// HTTP status seen (0: no answer) and whether audio had arrived, with the text a listener is
// shown. The rows show the HTTP status deciding before the domain: a stream-domain error from the
// decoder with 404 still reads "not found (404)".
void MediaPureTest::errorMapping_data()
{
    QTest::addColumn<quint32>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<media::ErrorSource>("source");
    QTest::addColumn<unsigned>("httpStatus");
    QTest::addColumn<bool>("receivedAudio");
    QTest::addColumn<QString>("listenerText");

    // Domains are GQuark values, held as quint32 so the column has a plain registered type.
    const quint32 resource = GST_RESOURCE_ERROR, stream = GST_STREAM_ERROR, core = GST_CORE_ERROR;
    const auto net = ErrorSource::Network, dec = ErrorSource::Stream, out = ErrorSource::SoundOutput;
    QTest::newRow("404") << resource << int(GST_RESOURCE_ERROR_NOT_FOUND) << net << 404u << false << "not found (404)";
    QTest::newRow("403") << resource << int(GST_RESOURCE_ERROR_OPEN_READ) << net << 403u << false << "forbidden (403)";
    QTest::newRow("401") << resource << int(GST_RESOURCE_ERROR_NOT_AUTHORIZED) << net << 401u << false << "access denied (401)";
    QTest::newRow("410 other client error") << resource << int(GST_RESOURCE_ERROR_OPEN_READ) << net << 410u << false << "request refused (410)";
    QTest::newRow("500") << resource << int(GST_RESOURCE_ERROR_OPEN_READ) << net << 500u << false << "server error (500)";
    QTest::newRow("502") << resource << int(GST_RESOURCE_ERROR_OPEN_READ) << net << 502u << false << "server error (502)";
    QTest::newRow("503") << resource << int(GST_RESOURCE_ERROR_OPEN_READ) << net << 503u << false << "server busy (503)";
    // A redirect status left at the end of a failed stream reads as redirects given up, not as a
    // refusal by the server.
    QTest::newRow("redirect given up") << stream << int(GST_STREAM_ERROR_FAILED) << net << 302u << false << "too many redirects";
    QTest::newRow("HTTP status wins over the domain") << stream << int(GST_STREAM_ERROR_FAILED) << dec << 404u << false << "not found (404)";
    QTest::newRow("flow error, no answer") << stream << int(GST_STREAM_ERROR_FAILED) << net << 0u << false << "unreachable";
    // The same flow error reads "unreachable" with no answer and "connection lost" once a 200
    // brought audio. receivedAudio is what tells a dropped stream from one that never started.
    QTest::newRow("flow error after 200") << stream << int(GST_STREAM_ERROR_FAILED) << net << 200u << true << "connection lost";
    // NOT_FOUND with no HTTP status is the host name failing; only the status tells it from the
    // 404 row.
    QTest::newRow("name does not resolve") << resource << int(GST_RESOURCE_ERROR_NOT_FOUND) << net << 0u << false << "server not found";
    // A failed read splits the same way: "connection lost" after audio, "no answer" before any.
    QTest::newRow("read fails mid-stream") << resource << int(GST_RESOURCE_ERROR_READ) << net << 200u << true << "connection lost";
    QTest::newRow("read fails before audio") << resource << int(GST_RESOURCE_ERROR_READ) << net << 200u << false << "no answer";
    QTest::newRow("open fails, no answer") << resource << int(GST_RESOURCE_ERROR_OPEN_READ) << net << 0u << false << "unreachable";
    QTest::newRow("html page") << stream << int(GST_STREAM_ERROR_TYPE_NOT_FOUND) << dec << 200u << false << "not playable";
    QTest::newRow("no decoder") << stream << int(GST_STREAM_ERROR_CODEC_NOT_FOUND) << dec << 200u << false << "not playable";
    QTest::newRow("missing plug-in") << core << int(GST_CORE_ERROR_MISSING_PLUGIN) << dec << 200u << false << "not playable";
    QTest::newRow("decode error") << stream << int(GST_STREAM_ERROR_DECODE) << dec << 200u << true << "not playable";
    QTest::newRow("sound server gone") << resource << int(GST_RESOURCE_ERROR_OPEN_WRITE) << out << 200u << true << "no sound output";
    QTest::newRow("core failure") << core << int(GST_CORE_ERROR_STATE_CHANGE) << dec << 200u << false << "playback failed";
    // A domain created here, which no mapping can know, must fall through to the generic "playback
    // failed".
    QTest::newRow("unknown domain") << quint32(g_quark_from_static_string("elsewhere")) << 1 << dec << 200u << false << "playback failed";
}

void MediaPureTest::errorMapping()
{
    QFETCH(quint32, domain);
    QFETCH(int, code);
    QFETCH(media::ErrorSource, source);
    QFETCH(unsigned, httpStatus);
    QFETCH(bool, receivedAudio);
    QFETCH(QString, listenerText);

    // The same debug text is passed on every row. The check below shows that it is carried into
    // logDetails unchanged, while the listener text comes only from causeText.
    const MediaError error = mediaErrorFor(domain, code, source, {httpStatus, receivedAudio}, "debug text 42");
    QCOMPARE(QString::fromStdString(causeText(error)), listenerText);
    QCOMPARE(QString::fromStdString(error.logDetails), QStringLiteral("debug text 42"));
}

void MediaPureTest::errorMapping_sameCauseIgnoresDetails()
{
    // a and b differ only in their debug text and compare as one cause, so repeated identical
    // failures can be recognised. c differs in code and HTTP status and does not.
    const auto a = mediaErrorFor(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, ErrorSource::Network, {404, false}, "attempt 1");
    const auto b = mediaErrorFor(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, ErrorSource::Network, {404, false}, "attempt 2");
    const auto c = mediaErrorFor(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, ErrorSource::Network, {403, false}, "attempt 3");
    QVERIFY(a.sameCause(b));
    QVERIFY(!a.sameCause(c));
}

void MediaPureTest::stalledError_namesWhatWasMissing()
{
    // The cause of a stall depends only on what the connection got: no answer at all, a 200
    // without audio, or audio that then stopped.
    QCOMPARE(stalledError({0, false}).cause, Cause::NoAnswer);
    QCOMPARE(stalledError({200, false}).cause, Cause::NoAudio);
    QCOMPARE(stalledError({200, true}).cause, Cause::Stalled);
}

void MediaPureTest::retryDelay_growsFromAboutASecondAndNeverPassesTen()
{
    // With no outage yet, the first pause is exactly one second.
    QCOMPARE(policy::retryDelay(milliseconds(0)), milliseconds(1000));
    // Just after the first second, the pause has not grown past the time already lost.
    QVERIFY(policy::retryDelay(milliseconds(1200)) <= milliseconds(1200));
    milliseconds previous{0};
    // Samples every 250 ms over ten minutes, 2401 outages in all. Each check confirms that the
    // pause never shrinks as the outage lengthens and never passes ten seconds.
    for (milliseconds outage{0}; outage <= milliseconds(600000); outage += milliseconds(250)) {
        const milliseconds delay = policy::retryDelay(outage);
        QVERIFY2(delay >= previous, qPrintable(QString("the pause shrank after %1 ms").arg(outage.count())));
        QVERIFY2(delay <= milliseconds(10000), qPrintable(QString("after %1 ms the pause is %2 ms").arg(outage.count()).arg(delay.count())));
        previous = delay;
    }
    QVERIFY(policy::retryDelay(milliseconds(20000)) > policy::retryDelay(milliseconds(2000)));
    // A server that stays down is not asked more than every ten seconds in the end.
    QCOMPARE(policy::retryDelay(milliseconds(300000)), milliseconds(10000));
    // A day-long outage still returns the ten-second cap.
    QCOMPARE(policy::retryDelay(milliseconds(86400000)), milliseconds(10000));
}

void MediaPureTest::retryPause_data()
{
    using policy::Refusal;
    // Every fact a pause is chosen from is a column. Spread is given outright, so each row has one
    // exact pause.
    QTest::addColumn<int>("outageMs");
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<int>("brokenPlays");
    QTest::addColumn<int>("retryAfterMs"); // -1: none
    QTest::addColumn<double>("spread");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("dropped, first pause") << 0 << Refusal::None << 0 << -1 << 0.0 << 1000;
    // A plain drop starts at one second, while any other refusal waits at least five. The pause
    // for a 90 s outage passes that floor and stops at the ten-second cap.
    QTest::newRow("refused by the server") << 0 << Refusal::Other << 0 << -1 << 0.0 << 5000;
    QTest::newRow("long outage outgrows the refusal floor") << 90000 << Refusal::Other << 0 << -1 << 0.0 << 10000;

    // A missing source (404, 503): every 2 s for the first half minute,
    // then growing by a tenth of the time past it, to 10 s.
    QTest::newRow("source away, first pause") << 0 << Refusal::SourceAway << 0 << -1 << 0.0 << 2000;
    QTest::newRow("source away 29 s") << 29000 << Refusal::SourceAway << 0 << -1 << 0.0 << 2000;
    // 70 s is 40 s past the first half minute. A tenth of that is 4 s, which added to the 2 s
    // gives 6 s.
    QTest::newRow("source away 70 s") << 70000 << Refusal::SourceAway << 0 << -1 << 0.0 << 6000;
    QTest::newRow("source away an hour") << 3600000 << Refusal::SourceAway << 0 << -1 << 0.0 << 10000;
    // Spread 1.0 adds a twentieth, so 2000 ms becomes 2100.
    QTest::newRow("source away, whole spread") << 10000 << Refusal::SourceAway << 0 << -1 << 1.0 << 2100;

    // Connections that played and then failed, in one outage.
    QTest::newRow("played and ended once") << 0 << Refusal::None << 1 << -1 << 0.0 << 1000;
    QTest::newRow("played and ended twice") << 1500 << Refusal::None << 2 << -1 << 0.0 << 2000;
    QTest::newRow("played and ended 3 times") << 4000 << Refusal::None << 3 << -1 << 0.0 << 4000;
    QTest::newRow("played and ended 4 times") << 8500 << Refusal::None << 4 << -1 << 0.0 << 8000;
    QTest::newRow("played and ended 5 times") << 17000 << Refusal::None << 5 << -1 << 0.0 << 10000;
    // Forty broken plays sit at the cap, and full spread lifts it to 10500 ms, so the spread is
    // applied after capping.
    QTest::newRow("played and ended 40 times") << 400000 << Refusal::None << 40 << -1 << 1.0 << 10500;
    // With both a missing source and three broken plays, the 4 s from the broken plays is taken
    // over the 2 s for a missing source.
    QTest::newRow("played, then the source went") << 4000 << Refusal::SourceAway << 3 << -1 << 0.0 << 4000;

    // Retry-After is waited at least, whatever the spread.
    QTest::newRow("Retry-After honoured") << 0 << Refusal::Other << 0 << 6000 << 0.0 << 6000;
    QTest::newRow("Retry-After shorter than the floor") << 0 << Refusal::Other << 0 << 2000 << 0.0 << 5000;
    QTest::newRow("Retry-After over a missing source") << 0 << Refusal::SourceAway << 0 << 10000 << 0.0 << 10000;
    // The spread still goes on top of a Retry-After: 10000 ms becomes 10500.
    QTest::newRow("Retry-After spread upward only") << 0 << Refusal::SourceAway << 0 << 10000 << 1.0 << 10500;
    // A Retry-After of zero, as a date already passed gives, leaves the two-second pause for a
    // missing source.
    QTest::newRow("Retry-After of a date passed") << 0 << Refusal::SourceAway << 0 << 0 << 0.0 << 2000;
    // A server's hour is cut to ten minutes, so one answer cannot hold the station off for longer.
    QTest::newRow("Retry-After of an hour is capped") << 0 << Refusal::Other << 0 << 3600000 << 0.0 << 600000;

    QTest::newRow("spread up by a twentieth") << 0 << Refusal::None << 0 << -1 << 1.0 << 1050;
    // Spread below zero or above one is clamped to 0 or 1. The pause therefore never drops below
    // its base and never rises by more than a twentieth.
    QTest::newRow("spread never goes down") << 0 << Refusal::None << 0 << -1 << -1.0 << 1000;
    QTest::newRow("spread out of range is clamped") << 0 << Refusal::None << 0 << -1 << 7.0 << 1050;
}

void MediaPureTest::retryPause()
{
    QFETCH(int, outageMs);
    QFETCH(policy::Refusal, refusal);
    QFETCH(int, brokenPlays);
    QFETCH(int, retryAfterMs);
    QFETCH(double, spread);
    policy::RetryFacts facts;
    facts.outage = milliseconds(outageMs);
    facts.refusal = refusal;
    facts.brokenPlays = brokenPlays;
    // retryAfter stays empty when the row's -1 says there is none.
    if (retryAfterMs >= 0)
        facts.retryAfter = milliseconds(retryAfterMs);
    facts.spread = spread;
    // QTEST compares the result with the column named pauseMs.
    QTEST(int(policy::retryPause(facts).count()), "pauseMs");
}

void MediaPureTest::retryAfterOf_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("ms"); // -1: not followed
    // Dates are read against Sun, 06 Nov 1994 08:49:37 GMT.
    QTest::newRow("seconds") << "6" << 6000;
    QTest::newRow("blanks around") << " 120\t" << 120000;
    QTest::newRow("zero") << "0" << 0;
    // All three date forms HTTP allows are read alike. 08:51:37 is 120 s, 08:50:07 is 30 s and
    // 08:49:47 is 10 s after the reference.
    QTest::newRow("HTTP date") << "Sun, 06 Nov 1994 08:51:37 GMT" << 120000;
    QTest::newRow("RFC 850 date") << "Sunday, 06-Nov-94 08:50:07 GMT" << 30000;
    QTest::newRow("asctime date") << "Sun Nov  6 08:49:47 1994" << 10000;
    // Midnight the next day is 15 h 10 min 23 s after 08:49:37: 54623 s, so 54623000 ms.
    QTest::newRow("date the next day") << "Mon, 07 Nov 1994 00:00:00 GMT" << 54623000;
    // A date in the past yields zero rather than nothing, so it still counts as a Retry-After that
    // can be waited out at once.
    QTest::newRow("date passed") << "Sat, 05 Nov 1994 08:49:37 GMT" << 0;
    // Only GMT is accepted. Strict checks refuse a lower-case month, a day the month lacks and
    // hour 24 rather than guessing.
    QTest::newRow("date in another zone") << "Sun, 06 Nov 1994 08:51:37 CET" << -1;
    QTest::newRow("no such day") << "Mon, 31 Feb 1994 08:49:37 GMT" << -1;
    QTest::newRow("month in lower case") << "Sun, 06 nov 1994 08:51:37 GMT" << -1;
    QTest::newRow("hour out of range") << "Sun, 06 Nov 1994 24:00:00 GMT" << -1;
    QTest::newRow("garbage") << "soon, please" << -1;
    // A plain number must be whole and not negative. Digits too many to hold are refused rather
    // than wrapped.
    QTest::newRow("negative") << "-5" << -1;
    QTest::newRow("fraction") << "1.5" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("absurdly long") << "99999999999999999999" << -1;
    // Years the clock cannot count in: they overflowed it.
    QTest::newRow("asctime year of two digits") << "Sun Nov  6 08:49:37 19" << -1;
    QTest::newRow("year 9999") << "Fri, 31 Dec 9999 23:59:59 GMT" << -1;
    QTest::newRow("year 0001") << "Mon, 01 Jan 0001 00:00:00 GMT" << -1;
}

void MediaPureTest::retryAfterOf()
{
    QFETCH(QString, value);
    // The reference time is read by the same date parser the rows test, then pinned to its Unix
    // second count. A wrong reading of the reference fails here instead of shifting every row.
    const auto now = policy::httpDateOf("Sun, 06 Nov 1994 08:49:37 GMT");
    QVERIFY(now);
    QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(now->time_since_epoch()).count(), 784111777);
    // -1 in the column means the value must be refused, which is an empty optional.
    const std::optional<milliseconds> parsed = policy::retryAfterOf(value.toStdString(), *now);
    QTEST(parsed ? int(parsed->count()) : -1, "ms");
}

void MediaPureTest::retryDelay_findsAReturningStationSoon_data()
{
    QTest::addColumn<int>("outageMs");
    // worstWaitMs bounds the delay from the station's return to the attempt that finds it, over
    // every detection offset and attempt length tried.
    QTest::addColumn<int>("worstWaitMs"); // from the station's return to the next attempt
    QTest::newRow("10 s outage") << 10000 << 2600;
    QTest::newRow("2 min outage") << 120000 << 10400;
    QTest::newRow("5 s outage") << 5000 << 2000;
}

// Replays the attempts the engine makes while a station is away, each failed
// attempt taking `attemptMs` (an HTTP error answer), for every moment the
// outage may start relative to the pauses, and measures how long a listener
// waits between the station's return and the attempt that finds it.
void MediaPureTest::retryDelay_findsAReturningStationSoon()
{
    QFETCH(int, outageMs);
    QFETCH(int, worstWaitMs);
    // Each failed attempt costs 50, 200 or 400 ms, as error answers from near or distant servers
    // might.
    for (const int attemptMs : {50, 200, 400}) {
        int worst = 0;
        // The failure is noticed 0 to 4 s into the outage, in 100 ms steps: 41 cases.
        for (int detectedAfterMs = 0; detectedAfterMs <= 4000; detectedAfterMs += 100) {
            // The connection fails `detectedAfterMs` into the outage (a stall is noticed late).
            milliseconds now{detectedAfterMs};
            const milliseconds failingSince = now;
            while (now < milliseconds(outageMs)) {
                // The pause is taken from the time since the failure was noticed. At
                // detectedAfterMs 0 the first pause is retryDelay(0), 1000 ms, so the first
                // attempt starts at 1 s and, with 50 ms attempts, has failed by 1050 ms.
                now += policy::retryDelay(now - failingSince); // the pause ...
                if (now >= milliseconds(outageMs))
                    break; // ... ends after the return: this attempt succeeds
                now += milliseconds(attemptMs); // ... then an attempt the server turns down
            }
            // The overshoot past the outage's end is the listener's wait; the worst over all
            // detection offsets is kept.
            worst = std::max(worst, int((now - milliseconds(outageMs)).count()));
        }
        QVERIFY2(worst <= worstWaitMs, qPrintable(QString("%1 ms outage, %2 ms attempts: waited up to %3 ms")
                                                      .arg(outageMs).arg(attemptMs).arg(worst)));
    }
}

void MediaPureTest::stallLimit_isShorterOnceAudioFlowed()
{
    // A connection that has played is declared stalled sooner than one still waiting for its first
    // audio.
    QVERIFY(policy::stallLimit(true) < policy::stallLimit(false));
    // One second without audio is within the limit for a flowing stream.
    QVERIFY(!policy::isStalled(true, milliseconds(1000)));
    QVERIFY(policy::isStalled(true, policy::stallLimit(true) + milliseconds(1)));
    // The same time, just past the short limit, is not a stall before any audio, because the
    // longer limit then applies.
    QVERIFY(!policy::isStalled(false, policy::stallLimit(true) + milliseconds(1)));
    QVERIFY(policy::isStalled(false, policy::stallLimit(false) + milliseconds(1)));
}

void MediaPureTest::bufferingAction_data()
{
    // percent is the queue's fill, running whether playback is going, and sinceLastAudioMs the
    // time since new audio came in.
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("sinceLastAudioMs");
    QTest::addColumn<int>("action");
    using A = policy::BufferingAction;
    QTest::newRow("filling, not running") << 40 << false << 20 << int(A::Keep);
    // Play is chosen from a full queue while not running, even if audio has since stopped for 3 s.
    QTest::newRow("start amount queued") << 100 << false << 20 << int(A::Play);
    QTest::newRow("start amount queued, audio stopped since") << 100 << false << 3000 << int(A::Play);
    QTest::newRow("full, running") << 100 << true << 20 << int(A::Keep);
    QTest::newRow("full, running, nothing new for a while") << 100 << true << 2000 << int(A::Keep);
    // An empty queue alone does not pause: audio 90 or 400 ms old is taken as still flowing. Over
    // a second without new audio pauses, whether the queue is at 0 or 60 percent.
    QTest::newRow("drained by the sound output, audio flowing") << 0 << true << 90 << int(A::Keep);
    QTest::newRow("drained, a late packet") << 0 << true << 400 << int(A::Keep);
    QTest::newRow("ran dry, nothing for over a second") << 0 << true << 1100 << int(A::Pause);
    QTest::newRow("partly refilled, nothing for over a second") << 60 << true << 1500 << int(A::Pause);
    // Once paused, a partly refilled queue keeps waiting rather than resuming early.
    QTest::newRow("paused to refill, refilling") << 60 << false << 10 << int(A::Keep);
}

void MediaPureTest::bufferingAction()
{
    QFETCH(int, percent);
    QFETCH(bool, running);
    QFETCH(int, sinceLastAudioMs);
    QFETCH(int, action);
    QCOMPARE(int(policy::bufferingAction(percent, running, milliseconds(sinceLastAudioMs))), action);
}

void MediaPureTest::queueLimits_startWithLittleAudioButHoldMore()
{
    const auto limits = policy::decodedQueueLimits();
    // Turns a watermark, a fraction of the queue's time limit, into seconds. For example, 0.02 of
    // a 5 s limit is 0.1 s.
    const auto seconds = [&](double watermark) { return limits.maxTimeNs * watermark / 1e9; };
    // More than the smallest first packet of a 128 kbit/s stream sent in
    // real time decodes to (78 ms), less than two of them.
    QVERIFY2(seconds(limits.startWatermark) > 0.078 && seconds(limits.startWatermark) < 0.156,
             qPrintable(QString::number(seconds(limits.startWatermark))));
    // Room for a server's burst behind the sound output.
    QVERIFY(limits.maxTimeNs >= 3000000000ULL);
    // After a dropout, more than at the start, and still well inside the queue.
    QVERIFY(limits.rebufferWatermark > 2 * limits.startWatermark);
    QVERIFY(limits.rebufferWatermark <= 0.5);
    // The low mark sits under a tenth of the start mark, so the queue only counts as drained when
    // almost nothing is left.
    QVERIFY(limits.lowWatermark > 0 && limits.lowWatermark < limits.startWatermark / 10);
    // A stall's rush above the hard limit still fits, so the station is
    // never held back while the cut waits for a quiet point.
    QVERIFY(milliseconds(limits.maxTimeNs / 1000000) >= policy::margin().hardLimit + milliseconds{2000});
    // Playing on after a dropout needs only a little back.
    QVERIFY(seconds(limits.rebufferWatermark) <= 0.5);
    // Memory is bounded whatever the stream says of its format, and the
    // widest format played still fills the whole time.
    const std::uint64_t widestPerSecond = std::uint64_t(policy::maxDecodedRate) * policy::maxDecodedChannels
                                          * policy::maxDecodedSampleBytes;
    QVERIFY(limits.maxBytes > 0 && limits.maxBytes <= 256ULL << 20);
    // Integer division truncates the time limit to whole seconds before it is multiplied by that
    // rate.
    QVERIFY(limits.maxBytes >= limits.maxTimeNs / 1000000000ULL * widestPerSecond);
}

void MediaPureTest::tempo_growsTheMarginAndBringsItBack_data()
{
    const policy::Margin m = policy::margin();
    // The margin's three levels must be in order, with the target at least two seconds.
    QVERIFY(m.target >= milliseconds{2000} && m.target < m.upper && m.upper < m.hardLimit);
    // What the stretcher takes in before its first sound: little at the
    // start, and its longer settings only once the queue can spare them.
    const auto takesIn = [](policy::Stretcher s) { return s.stride + s.search + s.overlap; };
    QVERIFY(takesIn(policy::stretcherStarting()) <= milliseconds{20});
    QVERIFY(takesIn(policy::stretcherSettled()) > takesIn(policy::stretcherStarting()));
    // The settled settings start only from a queue at least three times what they take in, so
    // switching to them draws in at most a third of what is held.
    QVERIFY(policy::stretcherSettledFrom() >= 3 * takesIn(policy::stretcherSettled()));
    QTest::addColumn<int>("queuedMs");
    QTest::addColumn<int>("inOutputMs");
    // -1 leaves grownLastSecond unset, as when no second has yet been measured.
    QTest::addColumn<int>("grownMs"); // -1: not known yet
    QTest::addColumn<double>("tempo");
    QTest::addColumn<int>("expected"); // -1 slower, 0 as sent, 1 faster
    // At the station's tempo.
    // The first moments: slower until a quarter of a second is held.
    QTest::newRow("first packet, nothing known") << 80 << 0 << -1 << 1.0 << -1;
    QTest::newRow("first packet, too little to fill the stretcher") << 30 << 0 << -1 << 1.0 << 0;
    // Once slower at the start, it stays slower while under a quarter second, even through a dip
    // to 20 ms. At tempo 1.0, 30 ms would be too little to slow for.
    QTest::newRow("first moments, not a quarter second yet") << 200 << 0 << -1 << 0.85 << -1;
    QTest::newRow("first moments, a dip between packets") << 20 << 0 << 30 << 0.85 << -1;
    // At 250 ms the first moments are over. It still plays slower, but the test's bound keeps it
    // no slower than 0.95, up from the 0.85 passed in.
    QTest::newRow("first moments over: the usual slower tempo") << 250 << 0 << -1 << 0.85 << -1;
    QTest::newRow("first second, enough held, nothing known") << 250 << 0 << -1 << 1.0 << 0;
    // A queue losing 900 ms a second is a stall. Slowing would not hold it, so the tempo stays as
    // sent.
    QTest::newRow("little held, a stall draining it") << 120 << 0 << -900 << 1.0 << 0;
    // At real-time arrival, 100 or 60 ms held is enough to slow down; 30 ms is not.
    QTest::newRow("real time, little queued") << 100 << 0 << 10 << 1.0 << -1;
    QTest::newRow("real time, enough to fill the stretcher") << 60 << 0 << 10 << 1.0 << -1;
    QTest::newRow("real time, too little to fill the stretcher") << 30 << 0 << 10 << 1.0 << 0;
    // A 200 ms shrink is jitter and is met by slowing, but a 900 ms loss keeps the station's
    // tempo, and so does a burst still arriving.
    QTest::newRow("queue shrinking with the jitter") << 1500 << 0 << -200 << 1.0 << -1;
    QTest::newRow("a stall draining the queue") << 1500 << 0 << -900 << 1.0 << 0;
    QTest::newRow("a burst still arriving") << 800 << 0 << 700 << 1.0 << 0;
    // At the station's tempo, the rows put the edge of the band below the 3000 ms target between
    // 2400 and 2600 ms, and the upper bound between 5500 and 6100 ms.
    QTest::newRow("just inside the band below") << 2600 << 0 << 0 << 1.0 << 0;
    QTest::newRow("below the band") << 2400 << 0 << 0 << 1.0 << -1;
    QTest::newRow("at the target") << 3000 << 0 << 0 << 1.0 << 0;
    // Audio already in the sound output counts toward the margin. 2400 ms queued plus 1000 in the
    // output is inside the band, and 5500 plus 1000 passes the upper bound.
    QTest::newRow("a burst's margin, partly in the output") << 2400 << 1000 << 0 << 1.0 << 0;
    QTest::newRow("a burst's margin, partly in the output, past the bound") << 5500 << 1000 << 0 << 1.0 << 1;
    QTest::newRow("between target and upper") << 5500 << 0 << 0 << 1.0 << 0;
    QTest::newRow("past the upper bound") << 6100 << 0 << 0 << 1.0 << 1;
    QTest::newRow("past the upper bound, still arriving") << 6100 << 0 << 900 << 1.0 << 1;
    // Slower: until the target, whatever arrives meanwhile.
    QTest::newRow("slower, still short") << 2900 << 0 << 40 << 0.96 << -1;
    QTest::newRow("slower, short, a rush arriving") << 1200 << 0 << 900 << 0.96 << -1;
    QTest::newRow("slower, target reached") << 3000 << 0 << 40 << 0.96 << 0;
    QTest::newRow("slower, a rush past the upper bound") << 7000 << 0 << 4000 << 0.96 << 1;
    // Faster: until back within the band above the target.
    QTest::newRow("faster, still far behind") << 4000 << 0 << 0 << 1.04 << 1;
    QTest::newRow("faster, back in the band") << 3400 << 0 << 0 << 1.04 << 0;
}

void MediaPureTest::tempo_growsTheMarginAndBringsItBack()
{
    QFETCH(int, queuedMs);
    QFETCH(int, inOutputMs);
    QFETCH(int, grownMs);
    QFETCH(double, tempo);
    QFETCH(int, expected);
    policy::TempoFacts facts;
    facts.queued = milliseconds(queuedMs);
    facts.inOutput = milliseconds(inOutputMs);
    // Only -1 leaves the optional empty; any other value, even a negative one, is a measured
    // change.
    if (grownMs != -1)
        facts.grownLastSecond = milliseconds(grownMs);
    facts.tempo = tempo;
    const double chosen = policy::tempoFor(facts);
    // The rows fix only the direction; the exact tempo is checked against bounds below.
    const int direction = chosen < 1.0 ? -1 : chosen > 1.0 ? 1 : 0;
    QCOMPARE(direction, expected);
    // Whatever is chosen stays within what nobody notices, 5 % either way,
    // but for the first moments of a station that sends in real time.
    const bool starting = milliseconds(queuedMs + inOutputMs) < milliseconds{250};
    QVERIFY2(chosen >= (starting ? 0.85 : 0.95) && chosen <= 1.05, qPrintable(QString::number(chosen)));
}

void MediaPureTest::excessToDrop_wholeSecondsPastTheHardLimit_data()
{
    QTest::addColumn<int>("queuedMs");
    QTest::addColumn<int>("dropMs");
    // The rows show the cut. Nothing goes up to the 9000 ms hard limit; past it, the whole seconds
    // above 3000 ms go, rounded down. At 11154 ms, 8154 lie above, so 8000 go; 9001 ms loses 6000.
    QTest::newRow("at the target") << 3000 << 0;
    QTest::newRow("at the hard limit") << 9000 << 0;
    QTest::newRow("just past it") << 9001 << 6000;
    QTest::newRow("a big rush") << 11154 << 8000;
    QTest::newRow("the whole queue") << 12000 << 9000;
}

void MediaPureTest::excessToDrop_wholeSecondsPastTheHardLimit()
{
    QFETCH(int, queuedMs);
    QFETCH(int, dropMs);
    QCOMPARE(policy::excessToDrop(milliseconds(queuedMs)).count(), milliseconds(dropMs).count());
}

void MediaPureTest::typeFindBytes_holdFiveMp3FramesWithinTwoPackets()
{
    // A 128 kbit/s, 44.1 kHz MP3 frame is 144 × 128000 / 44100 bytes. That is 417 after integer
    // division, plus one padding byte: 418.
    const std::size_t frame128k = 144 * 128000 / 44100 + 1; // bytes of one padded frame
    // Type finding must see five such frames, 2090 bytes, yet fit in two network packets of 1400
    // bytes, 2800 bytes.
    QVERIFY2(policy::typeFindBytes() >= 5 * frame128k, qPrintable(QString::number(policy::typeFindBytes())));
    QVERIFY(policy::typeFindBytes() <= 2 * 1400);
}

void MediaPureTest::positionText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    // Under an hour the text is mm:ss; from an hour on, the hours are added unpadded, so 25 hours
    // read 25:03:09. Parts of a second are dropped, not rounded: 999 ms is 00:00 and 7500 ms is
    // 00:07. Negative times read 00:00.
    QTest::newRow("start") << qint64(0) << "00:00";
    QTest::newRow("under a second") << qint64(999) << "00:00";
    QTest::newRow("seconds") << qint64(7500) << "00:07";
    QTest::newRow("minutes") << qint64((12 * 60 + 34) * 1000) << "12:34";
    QTest::newRow("last before an hour") << qint64((59 * 60 + 59) * 1000 + 999) << "59:59";
    QTest::newRow("one hour") << qint64(3600 * 1000) << "1:00:00";
    QTest::newRow("hours") << qint64(((25 * 60 + 3) * 60 + 9) * 1000LL) << "25:03:09";
    QTest::newRow("negative") << qint64(-5000) << "00:00";
}

void MediaPureTest::positionText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(media::positionText(milliseconds(ms))), text);
}

void MediaPureTest::titleText_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("text");
    // Each row is raw title bytes, the code page to fall back on when they are not UTF-8, and the
    // text expected. Literals are split as "\xc8""a" because a \x escape takes every hex digit
    // after it, so "\xc8a" would be a single, different byte.
    QTest::newRow("ascii") << QByteArray("Artist - Song") << QByteArray("WINDOWS-1250") << "Artist - Song";
    // Valid UTF-8 is kept as it is, while the same letters in Windows-1250 bytes are read through
    // the code page.
    QTest::newRow("utf-8 kept") << QByteArray("\xc4\x8c""a\xc5\xa1""a") << QByteArray("WINDOWS-1250") << QString::fromUtf8("Čaša");
    QTest::newRow("windows-1250 read") << QByteArray("\xc8""a\x9a""a \x8euti") << QByteArray("WINDOWS-1250") << QString::fromUtf8("Čaša Žuti");
    QTest::newRow("another fallback") << QByteArray("\xc0\xe1\xe2") << QByteArray("WINDOWS-1251") << QString::fromUtf8("Абв");
    // A byte the code page leaves unassigned is dropped, not replaced.
    QTest::newRow("hole in the code page") << QByteArray("a\x98""b") << QByteArray("WINDOWS-1250") << "ab";
    // Leading and trailing blanks, control characters and trailing NUL padding are all removed.
    QTest::newRow("padding and controls") << QByteArray("  Song\x01\n  \0\0\0", 14) << QByteArray("WINDOWS-1250") << "Song";
    QTest::newRow("empty") << QByteArray() << QByteArray("WINDOWS-1250") << "";
    // 5000 bytes of one letter are cut to exactly maxTitleChars characters.
    QTest::newRow("oversized is cut") << QByteArray(5000, 'x') << QByteArray("WINDOWS-1250") << QString(int(maxTitleChars), 'x');
    QTest::newRow("tab and line break become spaces") << QByteArray("Artist\t-\r\nSong") << QByteArray("WINDOWS-1250") << "Artist - Song";
    QTest::newRow("line and paragraph separators") << QByteArray("A\xe2\x80\xa8""B\xe2\x80\xa9""C") << QByteArray("WINDOWS-1250") << "A B C";
    QTest::newRow("bidi override and isolate dropped") << QByteArray("\xe2\x80\xae""Abc\xe2\x80\xac \xe2\x81\xa7x\xe2\x81\xa9") << QByteArray("WINDOWS-1250") << "Abc x";
    // A UTF-8 title cut inside its last character, of two or three bytes, is still read as UTF-8
    // and loses only the broken end. A single stray byte inside one is likewise dropped.
    QTest::newRow("utf-8 cut in its last character") << QByteArray("\xc4\x8c""a\xc5\xa1""a \xc5") << QByteArray("WINDOWS-1250") << QString::fromUtf8("Čaša");
    QTest::newRow("utf-8 cut in a three-byte character") << QByteArray("\xc4\x8c""a \xe2\x82") << QByteArray("WINDOWS-1250") << QString::fromUtf8("Ča");
    QTest::newRow("utf-8 with one stray byte") << QByteArray("\xc4\x8c\xff""a\xc5\xa1""a") << QByteArray("WINDOWS-1250") << QString::fromUtf8("Čaša");
    // C9 92 happens to be a valid two-byte UTF-8 sequence, but the rest is not UTF-8, and the row
    // expects the whole title read through the code page. The same holds for Café, whose E9 looks
    // like the start of a sequence.
    QTest::newRow("code page that holds one UTF-8 sequence by chance") << QByteArray("\xc9\x92 Zvon\xe8""ek") << QByteArray("WINDOWS-1250") << QString::fromUtf8("É’ Zvonček");
    QTest::newRow("cut just after a word ends in no blank") << QByteArray(255, 'x') + " yz" << QByteArray("WINDOWS-1250") << QString(255, 'x');
    // Zero-width characters, the byte order mark and direction marks vanish without leaving a
    // blank. A title made of nothing else becomes empty.
    QTest::newRow("zero-width, byte order mark and bidi marks dropped")
        << QByteArray("\xef\xbb\xbf""A\xe2\x80\x8b""b\xe2\x80\x8c""c\xe2\x80\x8d""d\xe2\x80\x8e""e\xe2\x80\x8f""f\xe2\x81\xa0""g\xe2\x81\xa4""h\xd8\x9c""i")
        << QByteArray("WINDOWS-1250") << "Abcdefghi";
    QTest::newRow("invisible characters alone leave nothing") << QByteArray("\xe2\x80\x8b\xe2\x80\x8f\xef\xbb\xbf") << QByteArray("WINDOWS-1250") << "";
    // NULs inside the text are dropped like other controls, and inside UTF-8 they do not break the
    // characters around them.
    QTest::newRow("NUL inside dropped like other controls") << QByteArray("Song\0 - Oth\0er\0\0", 17) << QByteArray("WINDOWS-1250") << "Song - Other";
    QTest::newRow("NUL inside UTF-8") << QByteArray("\xc4\x8c""a\0\xc5\xa1""a", 7) << QByteArray("WINDOWS-1250") << QString::fromUtf8("Čaša");
    // Here the NULs split EF BF from BD. Dropping them must not join the three bytes into a
    // replacement character, so the bytes are read through the code page instead.
    QTest::newRow("NULs inside a broken character join nothing") << QByteArray("Radio \xef\xbf\0\0\xbduti", 14) << QByteArray("WINDOWS-1250") << QString::fromUtf8("Radio ďż˝uti");
    QTest::newRow("code page with one lead-like byte") << QByteArray("Caf\xe9") << QByteArray("WINDOWS-1250") << QString::fromUtf8("Café");
}

void MediaPureTest::titleText()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, charset);
    QFETCH(QString, text);
    // Each row seeds two fuzz targets: the title decoder with its code page, and the log target
    // with the raw bytes alone.
    QVERIFY(keepAsSeed("titles", QTest::currentDataTag(), fuzz::titleInput(bytesOf(raw), charset.constData())));
    QVERIFY(keepAsSeed("log", QTest::currentDataTag(), bytesOf(raw)));
    const std::string result = media::titleText(std::string_view(raw.constData(), size_t(raw.size())), charset.constData());
    // On every row the result must be valid UTF-8 with no U+FFFD, whatever the input.
    QVERIFY2(g_utf8_validate(result.data(), gssize(result.size()), nullptr), "result is not UTF-8");
    QVERIFY2(result.find("\xEF\xBF\xBD") == std::string::npos, "result has replacement characters");
    QCOMPARE(QString::fromStdString(result), text);
}

void MediaPureTest::stationNameText_dropsNamesAlreadyBroken()
{
    QVERIFY(keepAsSeed("titles", "name already broken", fuzz::titleInput("Radio \xEF\xBF\xBDuti", "WINDOWS-1250")));
    QVERIFY(keepAsSeed("titles", "name in a code page", fuzz::titleInput("Radio \x8euti", "WINDOWS-1250")));
    // A station name that already holds the replacement character yields an empty name rather than
    // one shown broken. A name in the code page is decoded, 8E in Windows-1250 becoming Ž.
    QCOMPARE(stationNameText("Radio \xEF\xBF\xBDuti", "WINDOWS-1250"), std::string());
    QCOMPARE(stationNameText("Radio \x8euti", "WINDOWS-1250"), std::string("Radio \xC5\xBDuti"));
    // Broken after a NUL too: the name is not cut short at it instead.
    QVERIFY(keepAsSeed("titles", "name broken after a NUL", fuzz::titleInput(std::string("Radio\0\xEF\xBF\xBDuti", 11), "WINDOWS-1250")));
    // The explicit length keeps the NUL in the view, so the broken part after it is still seen.
    QCOMPARE(stationNameText(std::string_view("Radio\0\xEF\xBF\xBDuti", 11), "WINDOWS-1250"), std::string());
}

void MediaPureTest::streamTitleOf_data()
{
    QTest::addColumn<QByteArray>("block");
    // found says whether a StreamTitle field is present at all; an empty title counts as found.
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("title");
    QTest::newRow("plain") << QByteArray("StreamTitle='Song';StreamUrl='x';") << true << QByteArray("Song");
    // The title runs to the closing "';", so single quotes inside it survive.
    QTest::newRow("quotes inside") << QByteArray("StreamTitle='Rock 'n' Roll';") << true << QByteArray("Rock 'n' Roll");
    QTest::newRow("empty title") << QByteArray("StreamTitle='';") << true << QByteArray("");
    // A block cut before its closing quote still gives what it has.
    QTest::newRow("unterminated") << QByteArray("StreamTitle='Half") << true << QByteArray("Half");
    QTest::newRow("no title") << QByteArray("StreamUrl='http://x/';") << false << QByteArray();
    // A StreamTitle inside another field's value is not taken. The real field after it is, and
    // when there is none the answer is no title.
    QTest::newRow("the name inside another field's value") << QByteArray("StreamUrl='x StreamTitle='Fake';';StreamTitle='Real';") << true << QByteArray("Real");
    QTest::newRow("only inside another field's value") << QByteArray("StreamUrl='x StreamTitle='Fake';") << false << QByteArray();
    QTest::newRow("after another field") << QByteArray("StreamUrl='x';StreamTitle='Song';") << true << QByteArray("Song");
}

void MediaPureTest::streamTitleOf()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, found);
    QFETCH(QByteArray, title);
    // Titles in blocks are seeded into the same fuzz target as titles, with Windows-1250 as the
    // code page.
    QVERIFY(keepAsSeed("titles", QTest::currentDataTag(), fuzz::titleInput(bytesOf(block), "WINDOWS-1250")));
    const auto result = media::streamTitleOf(std::string_view(block.constData(), size_t(block.size())));
    QCOMPARE(result.has_value(), found);
    if (found)
        QCOMPARE(QByteArray::fromStdString(*result), title);
}

namespace {

// Builds an ICY stream: interval bytes of one letter, a new letter per run (a, b, c and on), then
// a length byte counting 16-byte units, the block, and zeros up to the unit. An 18-byte title
// takes 2 units, 32 bytes, 14 of them zeros. An empty block is a lone 0, and 4080 bytes make 255
// units, the most a length byte holds.
QByteArray icyStream(int interval, const std::vector<QByteArray> &blocks)
{
    QByteArray stream;
    char fill = 'a';
    for (const QByteArray &block : blocks) {
        stream += QByteArray(interval, fill++);
        const int units = int((block.size() + 15) / 16);
        stream += char(units);
        stream += block;
        stream += QByteArray(units * 16 - block.size(), '\0');
    }
    return stream;
}

} // namespace

void MediaPureTest::icyReader_findsBlocksWhateverTheChunking()
{
    const std::vector<QByteArray> blocks = {"StreamTitle='One';", "", "StreamTitle='Two';", QByteArray(4080, 'z')};
    const QByteArray stream = icyStream(100, blocks);
    QVERIFY(keepAsSeed("icy", "blocks whatever the chunking", fuzz::icyInput(100, bytesOf(stream))));
    // Pieces of 1, of 7 bytes that never line up with a run, of exactly the 100-byte interval, of
    // 101 that end just past a length byte, and the whole stream at once must all give the same
    // blocks.
    for (int chunk : {1, 7, 100, 101, 4096, int(stream.size())}) {
        std::vector<QByteArray> seen;
        IcyMetadataReader reader([&](std::string_view block) { seen.emplace_back(block.data(), qsizetype(block.size())); });
        reader.setInterval(100);
        for (int at = 0; at < stream.size(); at += chunk)
            reader.feed(reinterpret_cast<const std::uint8_t *>(stream.constData()) + at, size_t(std::min<qsizetype>(chunk, stream.size() - at)));
        QCOMPARE(int(seen.size()), 3); // the empty block is a length byte of 0: nothing to hand out
        // Only the first 18 bytes are compared, so the check holds whether or not the padding
        // zeros are handed out with the text.
        QCOMPARE(seen[0].left(18), QByteArray("StreamTitle='One';"));
        QCOMPARE(seen[1].left(18), QByteArray("StreamTitle='Two';"));
        QCOMPARE(seen[2], QByteArray(4080, 'z'));
    }
}

void MediaPureTest::icyReader_survivesBrokenLengths()
{
    // A length byte of 255 over random data, then a stream that ends inside a block.
    QByteArray stream = QByteArray(50, 'a') + char(255) + QByteArray(4080, '\xff') + QByteArray(50, 'b') + char(3) + "Stream";
    QVERIFY(keepAsSeed("icy", "broken lengths", fuzz::icyInput(50, bytesOf(stream))));
    int blocks = 0;
    size_t largest = 0;
    IcyMetadataReader reader([&](std::string_view block) {
        ++blocks;
        largest = std::max(largest, block.size());
    });
    reader.setInterval(50);
    reader.feed(reinterpret_cast<const std::uint8_t *>(stream.constData()), size_t(stream.size()));
    QCOMPARE(blocks, 1);
    QCOMPARE(largest, size_t(4080));
    // Interval 0 turns metadata reading off, so the same bytes, length bytes included, give no
    // more blocks.
    reader.setInterval(0); // a stream without metadata: nothing is read
    reader.feed(reinterpret_cast<const std::uint8_t *>(stream.constData()), size_t(stream.size()));
    QCOMPARE(blocks, 1);
}

void MediaPureTest::icyReader_handsOutTheAudioAlone_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("audio");
    QTest::addColumn<int>("blocks");

    // The runs icyStream writes, a to d, are what remains once blocks and length bytes are taken
    // out. "tail" is the start of a fifth run.
    const QByteArray titled = icyStream(100, {"StreamTitle='One';", "", "StreamTitle='Two';", QByteArray(4080, 'z')});
    const QByteArray fourRuns = QByteArray(100, 'a') + QByteArray(100, 'b') + QByteArray(100, 'c') + QByteArray(100, 'd');
    QTest::newRow("titles, an empty block and the largest one") << 100 << titled + "tail" << fourRuns + "tail" << 3;
    // A connection breaks anywhere: on the length byte, or inside a block.
    QTest::newRow("ends on a length byte") << 100 << titled + QByteArray(100, 'e') + char(2) << fourRuns + QByteArray(100, 'e') << 3;
    QTest::newRow("ends inside a block") << 100 << titled + QByteArray(100, 'e') + char(2) + "Stream" << fourRuns + QByteArray(100, 'e') << 3;
    // Metadata bytes that look like audio, and audio that looks like a length byte.
    const QByteArray lookalike = QByteArray(3, '\x01') + char(1) + QByteArray(16, '\x01') + QByteArray(3, '\x01') + char(0) + "\x01";
    QTest::newRow("blocks made of audio's bytes") << 3 << lookalike << QByteArray(7, '\x01') << 1;
    QTest::newRow("no metadata: every byte is audio") << 0 << titled << titled << 0;
}

// The audio handed out is the stream with every length byte and block taken
// out, whatever the pieces it arrives in, and the blocks still arrive.
void MediaPureTest::icyReader_handsOutTheAudioAlone()
{
    QFETCH(int, interval);
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, audio);
    QFETCH(int, blocks);
    // Pieces of 1 to 3 bytes split the length bytes and the runs of the 3-byte interval every way.
    // 99, 100 and 101 sit around the 100-byte interval.
    for (int chunk : {1, 2, 3, 99, 100, 101, 4097, int(stream.size())}) {
        QByteArray seenAudio;
        int seenBlocks = 0;
        bool emptyRun = false;
        // The second callback receives runs of audio. Flagging an empty run checks that the reader
        // never calls it with nothing.
        IcyMetadataReader reader([&](std::string_view) { ++seenBlocks; },
                                 [&](std::span<const std::uint8_t> run) {
                                     emptyRun = emptyRun || run.empty();
                                     seenAudio.append(reinterpret_cast<const char *>(run.data()), qsizetype(run.size()));
                                 });
        reader.setInterval(size_t(interval));
        for (int at = 0; at < stream.size(); at += chunk)
            reader.feed(reinterpret_cast<const std::uint8_t *>(stream.constData()) + at, size_t(std::min<qsizetype>(chunk, stream.size() - at)));
        QCOMPARE(seenAudio, audio);
        QCOMPARE(seenBlocks, blocks);
        QVERIFY2(!emptyRun, "an empty run of audio was handed out");
    }
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// A station's audio as an MP3 encoder sends it: frames of 417 or 418 bytes
// that each begin with the same sync header, payloads from a small generator
// seeded per frame so no two frames are alike, and, where asked, a run of
// identical frames of digital silence. Music frames are numbered apart from
// the silence, so the same station with a shorter silence has the same music.
struct StationAudio
{
    // All frames back to back, as they arrive on a connection.
    Bytes bytes;
    // Offset of each frame's first byte within bytes.
    std::vector<std::size_t> frameStarts;

    std::size_t frame(int index) const { return frameStarts[std::size_t(index)]; }
};

// 144 × 128000 / 44100 bytes in integer division.
constexpr std::size_t frameSize = 417; // unpadded, as at 128 kbit/s and 44.1 kHz

StationAudio stationAudio(std::uint32_t encoder, int frames, int silenceFrom = 0, int silenceFrames = 0)
{
    StationAudio station;
    int music = 0;
    for (int index = 0; index < frames; ++index) {
        // Silent frames are never padded and all share one seed, so every frame of a silent run is
        // byte for byte the same.
        const bool silent = index >= silenceFrom && index < silenceFrom + silenceFrames;
        // Two music frames out of every three carry the padding byte, so sizes run 417, 418, 418.
        const bool padded = !silent && music % 3 != 0;
        station.frameStarts.push_back(station.bytes.size());
        // The third header byte differs only in the padding bit, 0x92 against 0x90.
        const std::uint8_t header[] = {0xff, 0xfb, std::uint8_t(padded ? 0x92 : 0x90), 0x64};
        station.bytes.insert(station.bytes.end(), std::begin(header), std::end(header));
        // xorshift32; the seed is never 0, which it would keep.
        std::uint32_t state = silent ? 0x5111e7ceu : encoder * 0x9e3779b1u + std::uint32_t(music) * 0x85ebca6bu + 1u;
        // Payload bytes start after the 4-byte header, so the header counts toward the 417 or 418.
        for (std::size_t i = 4; i < frameSize + (padded ? 1 : 0); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Only the top byte of each state is kept.
            station.bytes.push_back(std::uint8_t(state >> 24));
        }
        if (!silent)
            ++music;
    }
    // A closing offset, so frame(frames) is the end of the audio. frame() does not check its
    // index.
    station.frameStarts.push_back(station.bytes.size());
    return station;
}

// The block a server sends after the connection's n-th run of audio: empty
// ones, short titles and long ones in turn.
Bytes icyBlock(int n)
{
    // n % 3 picks the kind. 0 leaves the text empty, so the block is a lone length byte of 0. 1
    // gives a short title. 2 gives a 300-letter title with a StreamUrl: 328 bytes, taking 21
    // units, in a 337-byte block.
    std::string text;
    if (n % 3 == 1)
        text = "StreamTitle='Song " + std::to_string(n) + "';";
    else if (n % 3 == 2)
        text = "StreamTitle='" + std::string(300, char('A' + n % 26)) + "';StreamUrl='';";
    // Rounds up to whole 16-byte units; the block's bytes after the text stay zero as padding.
    const std::size_t units = (text.size() + 15) / 16;
    Bytes block(1 + units * 16, 0);
    block[0] = std::uint8_t(units);
    std::copy(text.begin(), text.end(), block.begin() + 1);
    return block;
}

// A connection's raw bytes: its audio with a block after every `metaint`
// bytes counted from its own first byte, as a server sends them. `cut`: how
// much of the block due next arrived before the connection broke.
Bytes icyConnection(std::span<const std::uint8_t> audio, std::size_t metaint, std::size_t cut, int firstBlock)
{
    // With no interval the server sends the audio alone.
    if (metaint == 0)
        return Bytes(audio.begin(), audio.end());
    Bytes raw;
    int block = firstBlock;
    for (std::size_t at = 0; at < audio.size();) {
        const std::size_t run = std::min(metaint, audio.size() - at);
        raw.insert(raw.end(), audio.begin() + std::ptrdiff_t(at), audio.begin() + std::ptrdiff_t(at + run));
        at += run;
        // A run shorter than the interval is the audio ending mid-run, with no block after it.
        if (run < metaint)
            break;
        Bytes next = icyBlock(block++);
        // A block is cut only when the audio ends exactly on a run boundary. A cut of 0 leaves no
        // block bytes; a cut of 1 leaves only its length byte.
        if (at == audio.size())
            next.resize(std::min(cut, next.size()));
        raw.insert(raw.end(), next.begin(), next.end());
    }
    return raw;
}

void feedInPieces(IcyMetadataReader &reader, const Bytes &raw, std::size_t piece)
{
    // The last piece is whatever is left, so the length need not be a multiple of the piece.
    for (std::size_t at = 0; at < raw.size(); at += piece)
        reader.feed(raw.data() + at, std::min(piece, raw.size() - at));
}

// Turns outcomes into text so a failing QCOMPARE shows names. "?" appears only for a value outside
// the enum.
QByteArray outcomeName(StreamSplice::Outcome outcome)
{
    switch (outcome) {
    case StreamSplice::Outcome::Undecided: return "undecided";
    case StreamSplice::Outcome::Continues: return "continues";
    case StreamSplice::Outcome::NoOverlap: return "no overlap";
    }
    return "?";
}

// The answer found the slow way, straight from what an overlap is: every
// start in the tail is followed byte by byte. Gives the count of new bytes
// that settles it (none: never), so the finder can be held to answering
// neither later nor earlier.
struct Settled
{
    // The count of new bytes after which the answer is settled; empty when the new bytes end
    // first.
    std::optional<std::size_t> at;
    StreamSplice::Verdict verdict;
    std::size_t complete = 0; // overlaps complete by then: more than one where the content repeats
};

Settled settleSlowly(const Bytes &tail, const Bytes &fresh)
{
    using Outcome = StreamSplice::Outcome;
    const std::size_t n = tail.size();
    // An empty tail has nothing to repeat. It is settled before any new byte, as no overlap.
    if (n == 0)
        return {0, {Outcome::NoOverlap, 0}};
    // Candidates are the starts in the tail whose overlap, running to the tail's end, is at least
    // the minimum. When the whole tail is shorter than the minimum, only the start at its first
    // byte remains, so the new bytes must then repeat all of it.
    std::vector<std::size_t> starts(n - std::min(StreamSplice::minimumOverlap, n) + 1);
    std::iota(starts.begin(), starts.end(), std::size_t(0));
    for (std::size_t m = 1; m <= fresh.size(); ++m) {
        // Starts whose overlap is complete have nothing left to compare.
        std::erase_if(starts, [&](std::size_t k) { return m - 1 < n - k && tail[k + m - 1] != fresh[m - 1]; });
        if (starts.empty())
            return {m, {Outcome::NoOverlap, 0}, 0};
        // Starts stay in ascending order, so the front one has the longest overlap. The answer
        // waits until it fails or completes, and skip is then its length. Shorter overlaps
        // completed earlier do not decide, so the longest wins.
        if (n - starts.front() <= m)
            return {m, {Outcome::Continues, n - starts.front()}, starts.size()};
    }
    // The new bytes ran out while the longest start still matched.
    return {std::nullopt, {Outcome::Undecided, 0}};
}

// Which station, which part of it each connection had, and how the old one
// ended; what the join should be. Offsets count the station's audio bytes.
struct SpliceRow
{
    enum Station { Music, Silence, LongSilence };
    // Offsets count bytes of station audio. The defaults are a 256 KiB tail and 8192-byte metadata
    // intervals on both connections.
    Station station = Music;
    std::size_t oldStart = 0;
    std::size_t oldEnd = 0;
    std::size_t tailLimit = 256 * 1024;
    std::size_t oldMetaint = 8192;
    // How much of the old connection's next block arrived before it broke.
    std::size_t oldCut = 0;
    bool otherEncoder = false; // the new connection hears another encoder of the same music
    std::size_t newStart = 0;
    std::size_t newEnd = 0;
    std::size_t newMetaint = 8192;
    StreamSplice::Outcome outcome = StreamSplice::Outcome::NoOverlap;
    // The new audio's bytes to skip, equal to the overlap when the join continues.
    std::size_t skip = 0;
    int silenceLeftOut = 0; // frames the join leaves out of a run of identical ones
    bool several = false;   // the overlap occurs at more than one period
};

struct StationLayout
{
    int frames;
    int silenceFrom = 0;
    int silenceFrames = 0;
};

StationLayout layoutOf(SpliceRow::Station kind)
{
    switch (kind) {
    case SpliceRow::Music: return {900}; // more than a 256 KiB tail and a 64 KiB burst after it
    // Silence is 400 frames with 40 identical ones from frame 200. LongSilence is 900 frames with
    // 700 identical ones from frame 100.
    case SpliceRow::Silence: return {400, 200, 40};
    case SpliceRow::LongSilence: return {900, 100, 700};
    }
    return {0};
}

const StationAudio &stationOf(SpliceRow::Station kind, bool otherEncoder)
{
    // Stations are built once per kind and encoder, then shared by every row and test. std::map
    // never moves its elements on insertion, so the references returned stay valid.
    static std::map<std::pair<SpliceRow::Station, bool>, StationAudio> made;
    auto found = made.find({kind, otherEncoder});
    if (found == made.end()) {
        const StationLayout layout = layoutOf(kind);
        found = made.emplace(std::pair(kind, otherEncoder),
                             stationAudio(otherEncoder ? 2 : 1, layout.frames, layout.silenceFrom, layout.silenceFrames)).first;
    }
    return found->second;
}

} // namespace

// Registers the row struct so it can be a QTest data column.
Q_DECLARE_METATYPE(SpliceRow)

void MediaPureTest::streamSplice_joinsTheNewConnectionWithoutRepeatOrGap_data()
{
    using Outcome = StreamSplice::Outcome;
    QTest::addColumn<SpliceRow>("row");
    const StationAudio &music = stationOf(SpliceRow::Music, false);
    const auto f = [&](int index) { return music.frame(index); };
    // minimumOverlap is the least overlap the splicer accepts; rows on each side of it test the
    // edge.
    const std::size_t minimum = StreamSplice::minimumOverlap;

    const auto joined = [](SpliceRow row) {
        row.outcome = Outcome::Continues;
        // A continuing join skips what the new connection repeats, from its start to the old end.
        // A burst from f(280) onto an old end at f(300) skips 20 frames.
        row.skip = row.oldEnd - row.newStart;
        return row;
    };
    const auto none = [](SpliceRow row) {
        row.outcome = Outcome::NoOverlap;
        return row;
    };

    QTest::newRow("burst starts on a frame boundary")
        << joined({.oldStart = f(10), .oldEnd = f(300), .newStart = f(280), .newEnd = f(400)});
    // Starting inside a frame checks that the join works on bytes, not on frame boundaries.
    QTest::newRow("burst starts inside a frame, old end inside another")
        << joined({.oldStart = f(10), .oldEnd = f(300) + 100, .newStart = f(280) + 211, .newEnd = f(400)});
    // Three rows test the minimum: one byte over and exactly at it join, one byte under does not.
    QTest::newRow("overlap one byte above the minimum")
        << joined({.oldStart = f(10), .oldEnd = f(300) + 7, .newStart = f(300) + 7 - minimum - 1, .newEnd = f(400)});
    QTest::newRow("overlap exactly the minimum")
        << joined({.oldStart = f(10), .oldEnd = f(300) + 7, .newStart = f(300) + 7 - minimum, .newEnd = f(400)});
    QTest::newRow("overlap one byte below the minimum")
        << none({.oldStart = f(10), .oldEnd = f(300) + 7, .newStart = f(300) + 7 - minimum + 1, .newEnd = f(400)});
    // With a 30000-byte tail, an overlap of all of it joins. One byte more reaches before the
    // tail, whose first byte then matches nothing, so there is no overlap.
    QTest::newRow("overlap is the whole tail")
        << joined({.oldStart = f(10), .oldEnd = f(300), .tailLimit = 30000, .newStart = f(300) - 30000, .newEnd = f(400)});
    QTest::newRow("burst reaches back before the tail")
        << none({.oldStart = f(10), .oldEnd = f(300), .tailLimit = 30000, .newStart = f(300) - 30001, .newEnd = f(400)});
    // The burst begins 40997 bytes before the old end and runs for 65536 + 20000 bytes.
    QTest::newRow("realistic: 256 KiB tail, 64 KiB burst and more")
        << joined({.oldStart = f(0), .oldEnd = f(700) + 33, .newStart = f(700) + 33 - 40960 - 37,
                   .newEnd = f(700) + 33 - 40960 - 37 + 65536 + 20000});
    // Metadata intervals that differ or are absent leave the answer unchanged, since the splicer
    // sees only the audio.
    QTest::newRow("no metadata on either connection")
        << joined({.oldStart = f(10), .oldEnd = f(300) + 100, .oldMetaint = 0, .newStart = f(280) + 211, .newEnd = f(400), .newMetaint = 0});
    QTest::newRow("each connection with its own metadata interval")
        << joined({.oldStart = f(10), .oldEnd = f(300) + 100, .oldMetaint = 16000, .newStart = f(280) + 211, .newEnd = f(400), .newMetaint = 8192});
    // The old audio is exactly 14 intervals of 8192 bytes, so the cut falls in the block due after
    // the last run: 9 bytes into a title, or its length byte only.
    QTest::newRow("old connection broke inside a title")
        << joined({.oldStart = f(10), .oldEnd = f(10) + 14 * 8192, .oldCut = 9, .newStart = f(10) + 14 * 8192 - 9000, .newEnd = f(400)});
    QTest::newRow("old connection broke after a length byte")
        << joined({.oldStart = f(10), .oldEnd = f(10) + 14 * 8192, .oldCut = 1, .newStart = f(10) + 14 * 8192 - 9000, .newEnd = f(400)});
    // A new connection starting at the old end or after it repeats nothing, and counts as no
    // overlap.
    QTest::newRow("new connection starts at the old end")
        << none({.oldStart = f(10), .oldEnd = f(300), .newStart = f(300), .newEnd = f(400)});
    QTest::newRow("new connection starts a byte after the old end")
        << none({.oldStart = f(10), .oldEnd = f(300), .newStart = f(300) + 1, .newEnd = f(400)});
    QTest::newRow("new connection starts seconds after the old end")
        << none({.oldStart = f(10), .oldEnd = f(300), .newStart = f(400) + 5, .newEnd = f(500)});
    // The same programme from another encoder shares no bytes, so no overlap is found.
    QTest::newRow("another encoder")
        << none({.oldStart = f(10), .oldEnd = f(300), .otherEncoder = true, .newStart = f(280), .newEnd = f(400)});
    QTest::newRow("station restarted from its beginning")
        << none({.oldStart = f(10), .oldEnd = f(300), .newStart = 0, .newEnd = f(100)});
    // The longest matching overlap is 20 frames and only 10 arrive, so it is neither complete nor
    // broken.
    QTest::newRow("new bytes so far all inside the overlap")
        << SpliceRow{.oldStart = f(10), .oldEnd = f(300), .newStart = f(280), .newEnd = f(290), .outcome = Outcome::Undecided};
    // The old connection gave no audio, so the tail is empty and the answer is no overlap before
    // any new byte.
    QTest::newRow("old connection broke before any audio")
        << none({.oldStart = f(10), .oldEnd = f(10), .newStart = f(5), .newEnd = f(100)});
    // A 3000-byte tail lies under the minimum, so only a burst that repeats it from its first byte
    // joins; one byte later does not.
    QTest::newRow("tail shorter than the minimum, burst starts where it did")
        << joined({.oldStart = f(100) + 5, .oldEnd = f(100) + 3005, .newStart = f(100) + 5, .newEnd = f(200)});
    QTest::newRow("tail shorter than the minimum, burst starts a byte later")
        << none({.oldStart = f(100) + 5, .oldEnd = f(100) + 3005, .newStart = f(100) + 6, .newEnd = f(200)});

    // A run of 40 identical frames from frame 200: an overlap made of them
    // matches at every period, and the longest wins.
    const StationAudio &silent = stationOf(SpliceRow::Silence, false);
    const auto s = [&](int index) { return silent.frame(index); };
    // These rows share an old start at frame 20 and a new end at frame 330. Each fixes where the
    // old connection ends and the new one starts.
    const auto inSilence = [&](int oldEndFrame, int newStartFrame, std::size_t skip, int leftOut, bool several) {
        return SpliceRow{.station = SpliceRow::Silence, .oldStart = s(20), .oldEnd = s(oldEndFrame), .newStart = s(newStartFrame),
                         .newEnd = s(330), .outcome = Outcome::Continues, .skip = skip, .silenceLeftOut = leftOut, .several = several};
    };
    // Old ends at frame 230, new starts at 220: the true overlap is 10 frames. The tail's silent
    // frames 210-229 also match new frames 220-239, and that is longest. So 20 frames are skipped,
    // music frame 240 follows tail frame 229, and frames 230-239 are left out.
    QTest::newRow("silence at both ends: the longest leaves 10 frames out")
        << inSilence(230, 220, 20 * frameSize, 10, true);
    // Old ends at 240, new starts at 225. The 15 silent frames 225-239 end the tail, and every
    // longer start meets music frame 240 against silence, so the longest is the true one.
    QTest::newRow("silence at both ends: the longest is the true one")
        << inSilence(240, 225, 15 * frameSize, 0, true);
    // Old ends at 235, new starts at 228. The 12 silent new frames match the tail's frames
    // 223-234, so 12 frames are skipped and frames 235-239 are left out; the true 7-frame overlap
    // lies under the minimum.
    QTest::newRow("silence at both ends: the true one below the minimum")
        << inSilence(235, 228, 12 * frameSize, 5, true);
    // Old ends at 215, new starts at 190. The overlap begins in music, which allows a single
    // start, so nothing is left out.
    QTest::newRow("silence inside the overlap")
        << inSilence(215, 190, s(215) - s(190), 0, false);
    // 700 identical frames from frame 100, at the sizes the engine works
    // with: a 256 KiB tail that is nearly all silence, and a burst that
    // begins with 150 frames of it.
    const StationAudio &quiet = stationOf(SpliceRow::LongSilence, false);
    // The 150 silent new frames, 650-799, match the tail's silence and are skipped. Music frame
    // 800 follows tail frame 699, leaving frames 700-799 out: 100 frames.
    QTest::newRow("realistic: 256 KiB tail of silence, 64 KiB burst")
        << SpliceRow{.station = SpliceRow::LongSilence, .oldStart = quiet.frame(0), .oldEnd = quiet.frame(700), .newStart = quiet.frame(650),
                     .newEnd = quiet.frame(650) + 65536 + 20000, .outcome = Outcome::Continues, .skip = 150 * frameSize,
                     .silenceLeftOut = 100, .several = true};
}

// Both connections go through the ICY reader, the new one in pieces of every
// size; whatever the pieces, the answer is the same and comes with the byte
// that settles it, and the old tail followed by the new bytes after the skip
// is the station's stream: nothing twice, nothing missing.
void MediaPureTest::streamSplice_joinsTheNewConnectionWithoutRepeatOrGap()
{
    QFETCH(SpliceRow, row);
    const StationAudio &oldStation = stationOf(row.station, false);
    const StationAudio &newStation = stationOf(row.station, row.otherEncoder);
    const std::span<const std::uint8_t> oldAudio = std::span(oldStation.bytes).subspan(row.oldStart, row.oldEnd - row.oldStart);
    const std::span<const std::uint8_t> newAudio = std::span(newStation.bytes).subspan(row.newStart, row.newEnd - row.newStart);
    // A cut only applies when the old audio ends on a run boundary, so a row asking for one
    // otherwise would test nothing.
    if (row.oldCut > 0)
        QVERIFY2(oldAudio.size() % row.oldMetaint == 0, "the row breaks the old connection inside a block it never reaches");
    // Different starts put the metadata at different places in the audio.
    const Bytes oldRaw = icyConnection(oldAudio, row.oldMetaint, row.oldCut, 0);
    const Bytes newRaw = icyConnection(newAudio, row.newMetaint, 0, 7);
    // The helper adds metadata exactly when there is an interval and at least one full run of
    // audio.
    QCOMPARE(oldRaw.size() > oldAudio.size(), row.oldMetaint > 0 && oldAudio.size() >= row.oldMetaint);
    QCOMPARE(newRaw.size() > newAudio.size(), row.newMetaint > 0 && newAudio.size() >= row.newMetaint);

    // The tail is the last tailLimit bytes of old audio, or all of it when shorter.
    const std::size_t tailStart = oldAudio.size() - std::min(row.tailLimit, oldAudio.size());
    const Bytes tail(oldAudio.begin() + std::ptrdiff_t(tailStart), oldAudio.end());
    // The slow reference is checked against the row first, so a wrong row fails here, apart from
    // anything the splicer does.
    const Settled settled = settleSlowly(tail, Bytes(newAudio.begin(), newAudio.end()));
    QCOMPARE(outcomeName(settled.verdict.outcome), outcomeName(row.outcome));
    QCOMPARE(settled.verdict.skip, row.skip);
    QCOMPARE(settled.complete > 1, row.several);

    // Pieces of 1, 2 and 7 bytes, 333, 4096, 8193 (just past the 8192-byte interval), and
    // everything at once.
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(333), std::size_t(4096),
                              std::size_t(8193), std::max(oldRaw.size(), newRaw.size())}) {
        Bytes oldHeard;
        IcyMetadataReader oldReader([](std::string_view) {}, [&](std::span<const std::uint8_t> run) {
            oldHeard.insert(oldHeard.end(), run.begin(), run.end());
        });
        oldReader.setInterval(row.oldMetaint);
        feedInPieces(oldReader, oldRaw, piece);
        // The old reader must hand out exactly the old audio before its tail is used.
        QVERIFY(std::ranges::equal(oldHeard, oldAudio));

        // The splicer starts from the tail as the reader handed it out.
        StreamSplice splice(Bytes(oldHeard.end() - std::ptrdiff_t(tail.size()), oldHeard.end()));
        // The new bytes fed before and after the piece that brought the
        // first answer, and that answer, to hold every later one to it.
        std::optional<std::pair<std::size_t, std::size_t>> answeredWithin;
        // An answer before any new byte, as with an empty tail, is recorded as given within zero
        // bytes.
        StreamSplice::Verdict first = splice.verdict();
        if (first.outcome != StreamSplice::Outcome::Undecided)
            answeredWithin = {0, 0};
        bool changed = false;
        Bytes newHeard;
        IcyMetadataReader newReader([](std::string_view) {}, [&](std::span<const std::uint8_t> run) {
            // Each run of new audio goes straight to the splicer. Once it has answered, every
            // later verdict must equal the first.
            const StreamSplice::Verdict verdict = splice.feed(run);
            if (answeredWithin)
                changed = changed || !(verdict == first);
            else if (verdict.outcome != StreamSplice::Outcome::Undecided) {
                first = verdict;
                // Records how many new bytes had been fed before and after the run that brought
                // the first answer.
                answeredWithin = {newHeard.size(), newHeard.size() + run.size()};
            }
            newHeard.insert(newHeard.end(), run.begin(), run.end());
        });
        newReader.setInterval(row.newMetaint);
        feedInPieces(newReader, newRaw, piece);
        QVERIFY(std::ranges::equal(newHeard, newAudio));

        const QByteArray where = "in pieces of " + QByteArray::number(qulonglong(piece));
        QVERIFY2(!changed, where + ": a later piece changed the answer");
        QVERIFY2(splice.verdict() == first, where + ": the answer kept is not the one given");
        QCOMPARE(outcomeName(first.outcome), outcomeName(row.outcome));
        QCOMPARE(first.skip, row.skip);
        QCOMPARE(answeredWithin.has_value(), settled.at.has_value());
        if (!settled.at)
            continue;
        const auto [before, after] = *answeredWithin;
        // The answer must come with the run holding the byte that settles it: after "before" bytes
        // and by "after". An answer that needs no bytes must come before any.
        if (*settled.at == 0)
            QVERIFY2(after == 0, where + ": an answer with nothing to wait for came only with the new bytes");
        else
            QVERIFY2(before < *settled.at && *settled.at <= after,
                     where + ": answered in the piece after byte " + QByteArray::number(qulonglong(before)) + " up to "
                         + QByteArray::number(qulonglong(after)) + ", settled by byte " + QByteArray::number(qulonglong(*settled.at)));
        if (row.outcome != StreamSplice::Outcome::Continues)
            continue;
        // The join can only skip bytes it had seen when it answered.
        QVERIFY2(first.skip <= after, where + ": skips bytes it had not been fed");

        // The joined stream is the tail followed by the new audio after the skip.
        Bytes spliced(oldHeard.end() - std::ptrdiff_t(tail.size()), oldHeard.end());
        spliced.insert(spliced.end(), newHeard.begin() + std::ptrdiff_t(row.skip), newHeard.end());
        // What the station sent, with the frames the join left out of its
        // run of identical ones taken out of the run.
        const StationLayout layout = layoutOf(row.station);
        // With frames left out of a silent run, the expected stream is the station built with that
        // many fewer silent frames.
        const StationAudio heard = row.silenceLeftOut == 0 ? newStation
                                                           : stationAudio(1, layout.frames - row.silenceLeftOut, layout.silenceFrom,
                                                                          layout.silenceFrames - row.silenceLeftOut);
        // from is where the tail begins in the station; to is the new end moved back by the bytes
        // left out.
        const std::size_t from = row.oldStart + tailStart;
        const std::size_t to = row.newEnd - std::size_t(row.silenceLeftOut) * frameSize;
        QCOMPARE(spliced.size(), to - from);
        QVERIFY2(std::ranges::equal(spliced, std::span(heard.bytes).subspan(from, to - from)), where + ": the joined bytes are not the station's");
    }

    // What the decoder is fed across the two connections, in pieces: the
    // old audio, then the new after the skip, all of it after a break when
    // there is no overlap, or nothing while undecided.
    for (std::size_t piece : {std::size_t(1), std::size_t(333), std::size_t(8193), newAudio.size() + 1}) {
        Bytes fed;
        std::vector<std::size_t> breaks;
        SplicedStream stream(row.tailLimit, [&](std::span<const std::uint8_t> bytes, bool discontinuity) {
            // The decoder is never handed an empty span.
            QVERIFY(!bytes.empty());
            // A break is recorded at the offset where it falls, to compare with where the
            // connections meet.
            if (discontinuity)
                breaks.push_back(fed.size());
            fed.insert(fed.end(), bytes.begin(), bytes.end());
        });
        // The first connection is fed before beginConnection, so its bytes are the start of the
        // stream.
        stream.feed(oldAudio);
        stream.beginConnection();
        for (std::size_t at = 0; at < newAudio.size(); at += piece)
            stream.feed(newAudio.subspan(at, std::min(piece, newAudio.size() - at)));
        Bytes expected(oldAudio.begin(), oldAudio.end());
        std::vector<std::size_t> expectedBreaks;
        // Continuing adds the new bytes after the skip. No overlap adds all new bytes after a
        // break. Undecided adds nothing new.
        if (row.outcome == StreamSplice::Outcome::Continues)
            expected.insert(expected.end(), newAudio.begin() + std::ptrdiff_t(row.skip), newAudio.end());
        if (row.outcome == StreamSplice::Outcome::NoOverlap) {
            // The first connection's bytes are the start, not a break.
            if (!oldAudio.empty())
                expectedBreaks.push_back(expected.size());
            expected.insert(expected.end(), newAudio.begin(), newAudio.end());
        }
        const QByteArray where = "fed in pieces of " + QByteArray::number(qulonglong(piece));
        QVERIFY2(fed == expected, where + ": the decoder is not fed the joined stream");
        QVERIFY2(breaks == expectedBreaks, where + ": the break is not marked where the connections meet");
    }
}

void MediaPureTest::splicedStream_joinsEveryConnectionToTheLast()
{
    // Three connections in a row, each taking up the one before with a
    // burst; the third broke before its join was decided, which brought
    // nothing new. The decoder gets the station's bytes once each, in order.
    const StationAudio &music = stationOf(SpliceRow::Music, false);
    const auto f = [&](int index) { return music.frame(index); };
    const std::span<const std::uint8_t> station(music.bytes);
    Bytes fed;
    int breaks = 0;
    SplicedStream stream(256 * 1024, [&](std::span<const std::uint8_t> bytes, bool discontinuity) {
        breaks += discontinuity;
        fed.insert(fed.end(), bytes.begin(), bytes.end());
    });
    // First connection: frames 10-199.
    stream.feed(station.subspan(f(10), f(200) - f(10)));
    stream.beginConnection();
    // Second: frames 150-249, so the burst repeats 50 frames and frames 200-249 are new.
    stream.feed(station.subspan(f(150), f(250) - f(150)));
    stream.beginConnection();
    // Third: frames 180-189 lie wholly within what was heard, so its join stays undecided and it
    // brings nothing.
    stream.feed(station.subspan(f(180), f(190) - f(180)));
    stream.beginConnection();
    // Fourth: from frame 220, which overlaps the end at frame 249 that the second brought, not the
    // third's 189. It must join onto what the decoder last received.
    stream.feed(station.subspan(f(220), f(400) - f(220)));
    // No breaks, so every join continued.
    QCOMPARE(breaks, 0);
    QVERIFY2(std::ranges::equal(fed, station.subspan(f(10), f(400) - f(10))), "the decoder is not fed the station's stream");
}

namespace {

// A programme with no period: noise through a gentle low-pass, stereo with
// the channels apart, at 44.1 kHz.
struct Programme
{
    static constexpr int rate = 44100;
    static constexpr int channels = 2;
    // Left and right samples, interleaved.
    std::vector<float> samples;

    Programme(std::size_t frames, unsigned seed)
    {
        // Different seeds give programmes that share no sound.
        std::uint32_t state = seed * 2654435761u + 1;
        const auto noise = [&state] {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state, centred on zero and scaled, give noise in [-1, 1).
            return float(int(state >> 8) - (1 << 23)) / float(1 << 23);
        };
        samples.resize(frames * channels);
        float left = 0, right = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            // Each channel is a one-pole low-pass: 0.8 of its last value plus 0.2 of new noise.
            left = 0.8f * left + 0.2f * noise();
            right = 0.8f * right + 0.2f * noise();
            samples[f * channels] = left;
            // The right channel mixes half the left with its own filtered noise, so the channels
            // differ but are related.
            samples[f * channels + 1] = 0.5f * left + 0.5f * right;
        }
    }
    std::span<const float> frames(std::size_t from, std::size_t count) const
    {
        return std::span(samples).subspan(from * channels, count * channels);
    }
};

// The same programme from another encoder: a little quieter, with its own
// small noise.
std::vector<float> reencoded(std::span<const float> audio)
{
    std::vector<float> out(audio.begin(), audio.end());
    std::uint32_t state = 12345;
    for (float &sample : out) {
        state = state * 1664525u + 1013904223u;
        // Each sample is scaled by 0.9 and gets up to ±0.01 of noise. The fixed seed gives the
        // same result for the same input on every call.
        sample = 0.9f * sample + 0.01f * (float(int(state >> 8) - (1 << 23)) / float(1 << 23));
    }
    return out;
}

constexpr std::size_t blockFrames = 1152; // an MP3 frame
// One block's duration in µs: 1152 × 1000000 / 44100, which is 26122 after integer division.
constexpr std::int64_t blockUs = std::int64_t(blockFrames) * 1'000'000 / Programme::rate;

// Feeds `audio` block by block, the first at `nowUs`, each `stepUs` after
// the one before; appends what the join hands on to `heard`. Returns the
// clock after the last block.
std::int64_t feedBlocks(DecodedJoin &join, std::span<const float> audio, std::int64_t nowUs, std::int64_t stepUs,
                        std::vector<float> &heard, bool hurry = false)
{
    const std::size_t width = Programme::channels;
    // Steps by whole blocks; the last may be shorter.
    for (std::size_t at = 0; at < audio.size(); at += blockFrames * width) {
        const auto block = audio.subspan(at, std::min(blockFrames * width, audio.size() - at));
        const DecodedJoin::Outcome outcome = join.take(block, nowUs, hurry);
        // Pass hands on the block itself, and Replace gives other audio in its place. Any other
        // outcome, such as Hold, adds nothing.
        if (outcome.kind == DecodedJoin::Outcome::Pass)
            heard.insert(heard.end(), block.begin(), block.end());
        else if (outcome.kind == DecodedJoin::Outcome::Replace)
            heard.insert(heard.end(), outcome.audio.begin(), outcome.audio.end());
        // The clock moves by stepUs per block; 0 puts every block at one moment, as a burst that
        // arrives at once.
        nowUs += stepUs;
    }
    return nowUs;
}

// Where in `programme` the left channel of `heard` from `at` on comes
// from, searched within `reach` frames of `around`, by normalised
// correlation over `length` frames; with how well it matched.
std::pair<std::ptrdiff_t, double> placeIn(const Programme &programme, std::span<const float> heard, std::size_t at,
                                          std::size_t around, std::size_t reach, std::size_t length)
{
    // Starts below any correlation, so the first candidate replaces it.
    std::pair<std::ptrdiff_t, double> best{-1, -2};
    const std::size_t width = Programme::channels;
    // The search is clamped at frame 0 below. The caller must leave heard and the programme long
    // enough for every candidate.
    for (std::size_t from = around > reach ? around - reach : 0; from <= around + reach; ++from) {
        double dot = 0, a = 0, b = 0;
        for (std::size_t i = 0; i < length; ++i) {
            // Only the left channel is compared.
            const double x = heard[(at + i) * width], y = programme.samples[(from + i) * width];
            dot += x * y;
            a += x * x;
            b += y * y;
        }
        // Normalised correlation is 1 for the same shape at any volume, so the quieter re-encoding
        // still scores near 1.
        const double r = dot / std::sqrt(a * b);
        if (r > best.second)
            best = {std::ptrdiff_t(from), r};
    }
    return best;
}

} // namespace

void MediaPureTest::decodedJoin_dropsWhatTheNewConnectionRepeats_data()
{
    QTest::addColumn<int>("burstMs");    // what the new connection brings at once
    QTest::addColumn<int>("gapMs");      // between the old connection's last audio and the new one's first
    // How long the burst takes to come in: on a slow line, the new
    // connection also catches up with what the station plays meanwhile.
    QTest::addColumn<int>("burstOverMs");
    QTest::addColumn<bool>("related");   // the new connection plays the same programme
    QTest::addColumn<int>("elsewhereMs"); // the new connection's start is found this far from where the clock puts it (0: not)
    // Whether the join must find and drop the repeat.
    QTest::addColumn<bool>("found");
    // The new connection's burst begins (burst - gap) before the old
    // connection's end.
    QTest::newRow("burst of 3 s after 0.2 s") << 3000 << 200 << 0 << true << 0 << true;
    QTest::newRow("burst of 6 s over a slow line") << 6000 << 300 << 1500 << true << 0 << true;
    QTest::newRow("repeat shorter than the window") << 400 << 250 << 0 << true << 0 << true;
    // The burst does not reach back to the old end: no repeat to find,
    // and what the station lost in between stays lost.
    QTest::newRow("outage longer than the burst") << 1000 << 2500 << 0 << true << 0 << false;
    QTest::newRow("real-time station, no burst") << 0 << 800 << 0 << true << 0 << false;
    QTest::newRow("another programme") << 3000 << 200 << 0 << false << 0 << false;
    // The programme repeats itself: the new start is in the history, but
    // 2 s before where the clock says the repeat can begin.
    QTest::newRow("the same sound, where the clock rules it out") << 3000 << 200 << 0 << true << 2000 << false;
}

void MediaPureTest::decodedJoin_dropsWhatTheNewConnectionRepeats()
{
    QFETCH(int, burstMs);
    QFETCH(int, gapMs);
    QFETCH(int, burstOverMs);
    QFETCH(bool, related);
    QFETCH(int, elsewhereMs);
    QFETCH(bool, found);
    const std::size_t width = Programme::channels;
    // 200 ms is 8820 frames at 44.1 kHz.
    const auto framesOf = [](int ms) { return std::size_t(ms) * Programme::rate / 1000; };
    const Programme programme(framesOf(40'000), 1);
    const Programme other(framesOf(40'000), 2);

    DecodedJoin join(Programme::rate, Programme::channels, policy::decodedJoin());
    std::vector<float> heard;
    // The old connection: 12 s in real time.
    const std::size_t oldEnd = framesOf(12'000);
    // The clock starts at 1 s and advances one block's length per block: real time.
    std::int64_t now = feedBlocks(join, programme.frames(0, oldEnd), 1'000'000, blockUs, heard);
    QCOMPARE(heard.size(), oldEnd * width);

    // The new connection begins where its burst does; it plays on for 5 s.
    const std::size_t newStart = oldEnd + framesOf(gapMs) - framesOf(burstMs) - framesOf(elsewhereMs);
    // The burst, what arrives while it comes in, and five more seconds: 8000 ms, 352800 frames,
    // for the first row.
    const std::size_t newFrames = framesOf(burstMs + burstOverMs) + framesOf(5000);
    const std::vector<float> arriving
        = reencoded((related ? programme : other).frames(newStart, newFrames));
    // A break alone hands nothing on and must pass.
    QCOMPARE(join.breakHere(std::chrono::milliseconds(gapMs), now).kind, DecodedJoin::Outcome::Pass);
    now += std::int64_t(gapMs) * 1000;
    // The burst is rounded down to whole blocks, and the rest is fed in real time.
    const std::size_t burstSamples = framesOf(burstMs + burstOverMs) / blockFrames * blockFrames * width;
    const std::int64_t burstBlocks = std::int64_t(burstSamples / width / blockFrames);
    // The burst's blocks are spread evenly over burstOverMs; with 0 they all arrive at the same
    // instant.
    now = feedBlocks(join, std::span(arriving).first(burstSamples), now,
                     burstBlocks > 0 ? std::int64_t(burstOverMs) * 1000 / burstBlocks : 0, heard);
    feedBlocks(join, std::span(arriving).subspan(burstSamples), now, blockUs, heard);

    QCOMPARE(join.lastVerdict().found, found);
    const std::size_t joinAt = oldEnd;
    if (found) {
        // Heard on from exactly where the old connection ended, nothing
        // twice and nothing left out.
        const auto [from, r] = placeIn(programme, heard, joinAt, oldEnd, 2000, 4000);
        QVERIFY2(r > 0.95, qPrintable(QString("the audio after the join is not the programme (%1)").arg(r)));
        QVERIFY2(std::abs(from - std::ptrdiff_t(oldEnd)) <= 1,
                 qPrintable(QString("heard on from frame %1, not %2").arg(from).arg(oldEnd)));
        const std::ptrdiff_t frames = std::ptrdiff_t(heard.size() / width);
        // With the repeat dropped, frames 0 to newStart + newFrames are heard once each. For the
        // first row that is 758520: the old 529200 plus 229320 new.
        QVERIFY2(std::abs(frames - std::ptrdiff_t(newStart + newFrames)) <= 1,
                 qPrintable(QString("%1 frames heard in all, not %2").arg(frames).arg(newStart + newFrames)));
    } else {
        // Everything new is heard, crossfaded in from the old audio's last
        // frame.
        QCOMPARE(heard.size(), (oldEnd + newFrames) * width);
        const std::size_t fade = framesOf(int(policy::decodedJoin().crossfade.count()));
        for (std::size_t c = 0; c < width; ++c) {
            const float last = heard[(oldEnd - 1) * width + c];
            // The first new frame lies within 0.02 of the old audio's last, since the crossfade
            // starts from it.
            QVERIFY2(std::abs(heard[oldEnd * width + c] - last) < 0.02f, "the join clicks");
        }
        // After the crossfade, every sample is the arriving audio unchanged.
        QVERIFY(std::equal(heard.begin() + std::ptrdiff_t((oldEnd + fade) * width), heard.end(),
                           arriving.begin() + std::ptrdiff_t(fade * width)));
    }
}

void MediaPureTest::decodedJoin_waitsForTheBurstUnlessHurried()
{
    // Until the burst has had time to come in, the new audio is held, as
    // its length is what the clock reads; a small margin hands on at once.
    const Programme programme(Programme::rate * 20, 3);
    const std::size_t width = Programme::channels;
    for (const bool hurry : {false, true}) {
        DecodedJoin join(Programme::rate, Programme::channels, policy::decodedJoin());
        std::vector<float> heard;
        const std::size_t oldEnd = Programme::rate * 12;
        // The clock starts at 0 here.
        std::int64_t now = feedBlocks(join, programme.frames(0, oldEnd), 0, blockUs, heard);
        join.breakHere(std::chrono::milliseconds(100), now);
        // A burst of a block and 2 s, after a gap of 0.1 s.
        const std::size_t burst = blockFrames + Programme::rate * 2;
        const std::vector<float> arriving
            = reencoded(programme.frames(oldEnd + Programme::rate / 10 - burst, Programme::rate * 3));
        const auto first = std::span(arriving).first(blockFrames * width);
        const DecodedJoin::Outcome outcome = join.take(first, now, hurry);
        if (!hurry) {
            // Unhurried, the first block is held, as the burst may still be coming.
            QCOMPARE(outcome.kind, DecodedJoin::Outcome::Hold);
            // The whole burst in at once: held still, until the settling time is over.
            now = feedBlocks(join, std::span(arriving).subspan(first.size(), Programme::rate * 2 * width), now, 0, heard);
            QVERIFY(join.undecided());
            QCOMPARE(heard.size(), oldEnd * width);
            // Moving the clock past the settling time lets the next block decide, and the repeat
            // is found.
            now += std::chrono::microseconds(policy::decodedJoin().settle).count();
            feedBlocks(join, std::span(arriving).subspan(first.size() + Programme::rate * 2 * width, blockFrames * width),
                       now, blockUs, heard);
            QVERIFY(!join.undecided());
            QVERIFY(join.lastVerdict().found);
        } else {
            // One block is less than the least window: nothing to look for.
            QCOMPARE(outcome.kind, DecodedJoin::Outcome::Replace);
            QCOMPARE(outcome.audio.size(), first.size());
            QVERIFY(!join.lastVerdict().found);
        }
    }
}

namespace {

// An Ogg page as a muxer writes it (the checksum left at zero: nothing
// here reads it).
Bytes oggPage(std::uint64_t granule, std::uint32_t serial, std::uint32_t sequence, const Bytes &payload)
{
    // The capture pattern "OggS", version 0, and a header-type byte that sets the
    // beginning-of-stream flag, 2, on the first page only.
    Bytes page = {'O', 'g', 'g', 'S', 0, std::uint8_t(sequence == 0 ? 2 : 0)};
    // Granule position, then serial, sequence and checksum, each little-endian as Ogg stores them.
    for (int i = 0; i < 8; ++i)
        page.push_back(std::uint8_t(granule >> (8 * i)));
    for (const std::uint32_t field : {serial, sequence, 0u})
        for (int i = 0; i < 4; ++i)
            page.push_back(std::uint8_t(field >> (8 * i)));
    Bytes segments;
    std::size_t left = payload.size();
    // Lacing gives one 255 per full 255 bytes and a last value for the rest. A 4000-byte payload
    // takes 15 × 255 and 175, 16 values; a payload that is a multiple of 255 ends with a 0.
    while (left >= 255) {
        segments.push_back(255);
        left -= 255;
    }
    segments.push_back(std::uint8_t(left));
    // The segment count is one byte; payloads here need at most 16 segments.
    page.push_back(std::uint8_t(segments.size()));
    page.insert(page.end(), segments.begin(), segments.end());
    page.insert(page.end(), payload.begin(), payload.end());
    return page;
}

// A station's Ogg stream: its header pages (the identification page, a
// page a long setup packet does not end on, the page it ends on), then
// pages of audio. `starts` is where each audio page begins.
struct OggStation
{
    Bytes headers;
    Bytes audio;
    std::vector<std::size_t> starts;

    explicit OggStation(std::uint32_t serial)
    {
        // The serial also seeds the payload, so stations with different serials share no bytes.
        std::uint32_t state = serial;
        const auto payload = [&state](std::size_t size) {
            Bytes bytes(size);
            for (auto &byte : bytes) {
                state = state * 1664525u + 1013904223u;
                byte = std::uint8_t(state >> 24);
            }
            return bytes;
        };
        std::uint32_t sequence = 0;
        // Three header pages, with sequence numbers 0 to 2 and payloads of 30, 4000 and 900 bytes.
        for (const auto &[granule, size] : {std::pair<std::uint64_t, std::size_t>{0, 30}, {~0ull, 4000}, {0, 900}}) {
            const Bytes page = oggPage(granule, serial, sequence++, payload(size));
            headers.insert(headers.end(), page.begin(), page.end());
        }
        for (std::uint32_t i = 0; i < 300; ++i) {
            starts.push_back(audio.size());
            // Audio pages take sequence numbers from 3 on, granules in steps of 2048, and payloads
            // of 600 to 1499 bytes that vary by 37 from page to page.
            const Bytes page = oggPage(2048ull * (i + 1), serial, i + 3, payload(600 + (i * 37) % 900));
            audio.insert(audio.end(), page.begin(), page.end());
        }
        // A closing offset, so connection() can end at the last page.
        starts.push_back(audio.size());
    }
    // A connection: the header pages, then audio pages [from, to).
    Bytes connection(std::size_t from, std::size_t to) const
    {
        // Every connection repeats the header pages before its audio pages.
        Bytes bytes = headers;
        bytes.insert(bytes.end(), audio.begin() + std::ptrdiff_t(starts[from]), audio.begin() + std::ptrdiff_t(starts[to]));
        return bytes;
    }
};

} // namespace

void MediaPureTest::splicedStream_takesOutOggHeadersOnce_data()
{
    // 0 means the whole connection in one feed.
    QTest::addColumn<int>("piece"); // bytes per feed
    QTest::newRow("whole") << 0;
    QTest::newRow("a byte at a time") << 1;
    QTest::newRow("1400-byte packets") << 1400;
}

void MediaPureTest::splicedStream_takesOutOggHeadersOnce()
{
    QFETCH(int, piece);
    const OggStation station(7);
    const OggStation restarted(8); // the source started again: another serial number
    // On a whole connection the headers are found and measured exactly. 100 bytes of them are not
    // yet enough, and an MP3 frame header is not Ogg.
    QCOMPARE(oggHeaders(station.connection(0, 10)).kind, OggHeaders::Found);
    QCOMPARE(oggHeaders(station.connection(0, 10)).length, station.headers.size());
    QCOMPARE(oggHeaders(std::span(station.headers).first(100)).kind, OggHeaders::NeedMore);
    QCOMPARE(oggHeaders(Bytes{0xFF, 0xFB, 0x90, 0x64}).kind, OggHeaders::NotOgg);

    Bytes fed;
    int breaks = 0;
    SplicedStream stream(256 * 1024, [&](std::span<const std::uint8_t> bytes, bool discontinuity) {
        breaks += discontinuity;
        fed.insert(fed.end(), bytes.begin(), bytes.end());
    });
    // In pieces of `piece` bytes, or whole.
    const auto feed = [piece](SplicedStream &into, const Bytes &bytes) {
        const std::size_t step = piece > 0 ? std::size_t(piece) : bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += step)
            into.feed(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
    };
    // Two connections of the same stream, the second's burst from page 80.
    feed(stream, station.connection(0, 120));
    stream.beginConnection();
    // The second connection repeats pages 80-119 after its headers.
    feed(stream, station.connection(80, 200));
    QVERIFY(stream.joinable());
    QCOMPARE(breaks, 0);
    // The decoder must get the headers once and pages 0-199 once each, with no break.
    QVERIFY2(fed == station.connection(0, 200), "the decoder is not fed the station's stream once");

    // The source restarted: its header pages are another stream's; or
    // they are the same, and its pages begin where none of the old ones
    // are.
    for (const bool sameHeaders : {false, true}) {
        SplicedStream again(256 * 1024, [&](std::span<const std::uint8_t> bytes, bool) {
            fed.insert(fed.end(), bytes.begin(), bytes.end());
        });
        fed.clear();
        feed(again, station.connection(0, 120));
        again.beginConnection();
        // The other serial makes different headers and pages. For sameHeaders the old headers are
        // written over the new ones, which have the same length because both stations use the same
        // page sizes.
        Bytes next = restarted.connection(0, 50);
        if (sameHeaders)
            std::copy(station.headers.begin(), station.headers.end(), next.begin());
        feed(again, next);
        // Neither case may join, and nothing of the restarted stream reaches the decoder.
        QVERIFY(!again.joinable());
        QVERIFY2(fed == station.connection(0, 120), "another stream's bytes reached the decoder");
    }
}

void MediaPureTest::reconnectsUnderneath_data()
{
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<bool>("inOutage");
    QTest::addColumn<int>("lastedMs");
    QTest::addColumn<bool>("underneath");
    // Outside an outage, any audio held lets the connection be replaced underneath, even 20 ms or
    // a connection of 1.2 s. Nothing held does not.
    QTest::newRow("playing with a grown margin") << 4000 << false << 60000 << true;
    QTest::newRow("playing, a moment held") << 20 << false << 60000 << true;
    QTest::newRow("first break, right after the start") << 300 << false << 1200 << true;
    QTest::newRow("nothing held") << 0 << false << 60000 << false;
    // The station ended the last connection too, or has not played long
    // enough since: the pause rules keep it from being asked again at once,
    // unless the connection carried it for a while.
    QTest::newRow("within an outage, a brief connection") << 4000 << true << 4999 << false;
    QTest::newRow("within an outage, a connection that lasted") << 4000 << true << 5000 << true;
    QTest::newRow("within an outage, nothing held") << 0 << true << 60000 << false;
}

void MediaPureTest::reconnectsUnderneath()
{
    QFETCH(int, heldMs);
    QFETCH(bool, inOutage);
    QFETCH(int, lastedMs);
    QFETCH(bool, underneath);
    QCOMPARE(policy::reconnectsUnderneath(std::chrono::milliseconds(heldMs), inOutage, std::chrono::milliseconds(lastedMs)),
             underneath);
}

void MediaPureTest::givesUpSilentConnection_data()
{
    QTest::addColumn<int>("silentMs");
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<bool>("givenUp");
    // A network that pauses, and a rush after it, keeps its connection.
    QTest::newRow("a pause of a second") << 1000 << 800 << false;
    QTest::newRow("silent, but seconds held") << 3000 << 1600 << false;
    QTest::newRow("silent, a second and a half left") << 1500 << 1500 << true;
    QTest::newRow("silent a moment less") << 1499 << 500 << false;
    QTest::newRow("silent, nearly nothing left") << 3800 << 100 << true;
}

void MediaPureTest::givesUpSilentConnection()
{
    QFETCH(int, silentMs);
    QFETCH(int, heldMs);
    QFETCH(bool, givenUp);
    QCOMPARE(policy::givesUpSilentConnection(std::chrono::milliseconds(silentMs), std::chrono::milliseconds(heldMs)),
             givenUp);
}

void MediaPureTest::responseHead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("headLength"); // -1: the head has not ended yet
    QTest::addColumn<int>("status");     // 0: not an answer at all
    QTest::addColumn<bool>("plain");     // the body can go straight to the decoder
    QTest::addColumn<int>("interval");

    // headLength counts up to and including the empty line; body bytes after it are not part of
    // the head.
    const QByteArray icecast = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name:Radio\r\nicy-metaint:16000\r\n\r\n";
    QTest::newRow("icecast, body follows") << icecast + "\xff\xfb\x90" << int(icecast.size()) << 200 << true << 16000;
    // Without its last line end, the head has not ended.
    QTest::newRow("not ended yet") << icecast.left(icecast.size() - 2) << -1 << 0 << false << 0;
    const QByteArray shoutcast = "ICY 200 OK\nicy-name: Radio\nICY-MetaInt: 8192\n\n";
    // SHOUTcast's "ICY 200 OK" status line with bare line feeds is read like HTTP.
    QTest::newRow("SHOUTcast, bare line feeds") << shoutcast + "body" << int(shoutcast.size()) << 200 << true << 8192;
    const QByteArray ogg = "HTTP/1.1 200 OK\r\nContent-Type: application/ogg\r\n\r\n";
    QTest::newRow("no metadata") << ogg << int(ogg.size()) << 200 << true << 0;
    const auto with = [](const QByteArray &field) { return "HTTP/1.1 200 OK\r\n" + field + "\r\n\r\n"; };
    // A chunked or compressed body cannot go straight to the decoder.
    QTest::newRow("chunked") << with("Transfer-Encoding: chunked") << int(with("Transfer-Encoding: chunked").size()) << 200 << false << 0;
    QTest::newRow("compressed") << with("Content-Encoding: gzip") << int(with("Content-Encoding: gzip").size()) << 200 << false << 0;
    // Metadata intervals that are 0, negative, given with a unit or too large make the stream not
    // plain, and no interval is read.
    for (const char *lie : {"icy-metaint: 0", "icy-metaint: -1", "icy-metaint: 16k", "icy-metaint: 99999999"})
        QTest::newRow(lie) << with(lie) << int(with(lie).size()) << 200 << false << 0;
    const QByteArray mixed = "HTTP/1.0 200 OK\nicy-metaint: 8192\n\r\n";
    // A head ends at the first empty line, whether line ends are CR LF or LF alone. Here "\n\r\n"
    // ends it, and the "\n\n" after belongs to the body.
    QTest::newRow("LF lines, CRLF empty line") << mixed + "\n\nbody" << int(mixed.size()) << 200 << true << 8192;
    const QByteArray mixed2 = "HTTP/1.0 200 OK\r\nicy-metaint: 8192\r\n\n";
    QTest::newRow("CRLF lines, LF empty line") << mixed2 + "body" << int(mixed2.size()) << 200 << true << 8192;
    const QByteArray upper = "ICY 200 OK\r\nICY-METAINT: 8192\r\nIcy-Name: Radio\r\n\r\n";
    // Field names match in any case.
    QTest::newRow("field names in upper case") << upper << int(upper.size()) << 200 << true << 8192;
    const QByteArray repeated = with("Transfer-Encoding: identity\r\nTransfer-Encoding: chunked");
    // Repeated fields and listed codings are read as one list, and chunked or gzip in it keeps the
    // body from being plain.
    QTest::newRow("repeated field combined") << repeated << int(repeated.size()) << 200 << false << 0;
    const QByteArray listed = with("Content-Encoding: identity, gzip");
    QTest::newRow("codings listed in one field") << listed << int(listed.size()) << 200 << false << 0;
    const QByteArray redirect = "HTTP/1.1 302 Found\r\nLocation: /other\r\n\r\n";
    // Redirects and errors parse with their status but are not plain.
    QTest::newRow("redirect") << redirect << int(redirect.size()) << 302 << false << 0;
    const QByteArray missing = "HTTP/1.0 404 Not Found\r\n\r\n";
    QTest::newRow("not found") << missing << int(missing.size()) << 404 << false << 0;
    // Read two ways by two parsers, so read by neither.
    const std::pair<const char *, QByteArray> ambiguous[] = {
        {"line folded with a space", "icy-name: Radio\r\n icy-metaint: 8192"},
        {"line folded with a tab", "icy-name: Radio\r\n\ticy-metaint: 8192"},
        {"space before the colon", "icy-metaint : 8192"},
        {"tab before the colon", "icy-metaint\t: 8192"},
        {"carriage return before the colon", "icy-metaint\r: 8192"},
    };
    // Folded lines and whitespace before the colon leave the head unparsed, status 0.
    for (const auto &[name, field] : ambiguous)
        QTest::newRow(name) << with(field) << int(with(field).size()) << 0 << false << 0;
    // An HTML page, a status of four or two digits and an HTTP/2 status line are not answers.
    for (const char *line : {"<html><body>Radio</body></html>", "HTTP/1.0 2000 OK", "HTTP/1.0 20 OK", "HTTP/2 200"}) {
        const QByteArray bytes = QByteArray(line) + "\r\n\r\n";
        QTest::newRow(line) << bytes << int(bytes.size()) << 0 << false << 0;
    }
}

void MediaPureTest::responseHead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, headLength);
    QFETCH(int, status);
    QFETCH(bool, plain);
    QFETCH(int, interval);
    // The head is seeded with no redirects followed and a loopback station.
    QVERIFY(keepAsSeed("head", QTest::currentDataTag(), fuzz::headInput(bytesOf(bytes), 0, LocalRange::Loopback)));
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    // The end is found first, and only the head up to it is parsed.
    const std::size_t end = responseHeadEnd(view);
    if (headLength < 0) {
        QCOMPARE(end, std::string_view::npos);
        return;
    }
    QCOMPARE(end, size_t(headLength));
    const std::optional<ResponseHead> head = parseResponseHead(view.substr(0, end));
    QCOMPARE(head.has_value(), status != 0);
    if (!head)
        return;
    QCOMPARE(head->status, status);
    QCOMPARE(isPlainStream(*head), plain);
    if (plain)
        QCOMPARE(icyInterval(*head), size_t(interval));
}

// A reader that looks for the end as bytes arrive, in pieces of any size,
// finds it where a reader of the whole finds it.
void MediaPureTest::responseHead_endFoundAlikeWhateverTheChunking()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, headLength);
    const std::string all(bytes.constData(), size_t(bytes.size()));
    for (std::size_t piece : {1, 2, 3, 7, 64}) {
        std::string arrived;
        std::size_t end = std::string::npos;
        for (std::size_t at = 0; at < all.size() && end == std::string::npos; at += piece) {
            // Taken before the new piece is added, so the search resumes where the earlier bytes
            // leave it rather than from the start. The loop stops at the first end found.
            const std::size_t from = responseHeadScanned(arrived);
            arrived += all.substr(at, piece);
            end = responseHeadEnd(arrived, from);
        }
        // A head that never ends gives npos, which matches -1.
        QCOMPARE(end == std::string::npos ? -1 : int(end), headLength);
    }
}

void MediaPureTest::headStep_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<int>("redirectsFollowed");
    QTest::addColumn<HeadStep::Kind>("kind");
    QTest::addColumn<QString>("target");      // with every kind but Fail
    QTest::addColumn<int>("interval");        // with PlayOnSocket
    QTest::addColumn<QString>("stationName"); // with PlayOnSocket
    QTest::addColumn<Cause>("cause");         // with Fail
    QTest::addColumn<unsigned>("httpStatus"); // with Fail
    QTest::addColumn<int>("retryAfterMs");    // with Fail; -1: none

    using Kind = HeadStep::Kind;
    // The station's URL, on loopback.
    const QString live = "http://127.0.0.1:8000/radio/live";
    // maxRedirects is how many hops may be followed; at last - 1, one more is still allowed.
    const int last = policy::maxRedirects();
    // Each helper fills the columns its kind does not use with fixed values the test never reads.
    const auto play = [&](const char *name, const QByteArray &head, int interval, const QString &stationName) {
        QTest::newRow(name) << head << live << 0 << Kind::PlayOnSocket << live << interval << stationName
                            << Cause::PlaybackFailed << 0u << -1;
    };
    const auto source = [&](const char *name, const QByteArray &head) {
        QTest::newRow(name) << head << live << 0 << Kind::HandToHttpSource << live << 0 << QString()
                            << Cause::PlaybackFailed << 0u << -1;
    };
    const auto redirect = [&](const char *name, const QByteArray &location, int followed, const QString &target) {
        QTest::newRow(name) << "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n\r\n" << live << followed
                            << Kind::Redirect << target << 0 << QString() << Cause::PlaybackFailed << 0u << -1;
    };
    const auto failure = [&](const char *name, const QByteArray &head, int followed, Cause cause, unsigned status,
                             int retryAfterMs) {
        QTest::newRow(name) << head << live << followed << Kind::Fail << QString() << 0 << QString() << cause
                            << status << retryAfterMs;
    };

    play("icecast", "HTTP/1.0 200 OK\r\nicy-metaint: 16000\r\nicy-name: Radio Jedan\r\n\r\n", 16000, "Radio Jedan");
    // The station name comes from icy-name, and from ice-name only when icy-name is absent or
    // empty.
    play("ice-name when there is no icy-name", "HTTP/1.0 200 OK\r\nice-name: Ledeni\r\n\r\n", 0, "Ledeni");
    play("icy-name before ice-name", "HTTP/1.0 200 OK\r\nice-name: Ledeni\r\nicy-name: Radio Jedan\r\n\r\n", 0,
         "Radio Jedan");
    play("empty icy-name leaves ice-name", "HTTP/1.0 200 OK\r\nicy-name:\r\nice-name: Ledeni\r\n\r\n", 0, "Ledeni");
    // Chunked, compressed, an interval out of range, or a 206 answer is handed to the HTTP source
    // instead of playing on the socket.
    source("chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    source("compressed", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n");
    source("metadata interval out of range", "HTTP/1.0 200 OK\r\nicy-metaint: 99999999\r\n\r\n");
    source("partial content", "HTTP/1.1 206 Partial Content\r\n\r\n");
    redirect("absolute", "http://127.0.0.2:8001/main", 0, "http://127.0.0.2:8001/main");
    redirect("to HTTPS", "https://127.0.0.1/secure", 0, "https://127.0.0.1/secure");
    // A Location from the root keeps the request's host and port. A relative one replaces the last
    // path segment, so /radio/live becomes /radio/backup.
    redirect("from the root", "/other?x=1", 0, "http://127.0.0.1:8000/other?x=1");
    redirect("beside the request", "backup", 0, "http://127.0.0.1:8000/radio/backup");
    redirect("the last hop allowed", "/next", last - 1, "http://127.0.0.1:8000/next");
    // With maxRedirects already followed, another redirect fails, keeping its status.
    failure("one hop too many", "HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n", last, Cause::TooManyRedirects,
            302, -1);
    // A file URL, and a private address from a loopback station, are refused with the redirect's
    // status.
    failure("redirect to a file", "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n", 0,
            Cause::RedirectRefused, 302, -1);
    failure("redirect to a private network", "HTTP/1.1 307 Temporary\r\nLocation: http://10.0.0.1/\r\n\r\n", 0,
            Cause::RedirectRefused, 307, -1);
    // A redirect with no usable Location is a malformed answer, with status 0.
    failure("redirect without Location", "HTTP/1.1 301 Moved\r\n\r\n", 0, Cause::MalformedAnswer, 0, -1);
    failure("redirect to no address", "HTTP/1.1 302 Found\r\nLocation: http://[127.0.0.1\r\n\r\n", 0,
            Cause::MalformedAnswer, 0, -1);
    failure("not found", "HTTP/1.0 404 Not Found\r\n\r\n", 0, Cause::HttpStatus, 404, -1);
    // Retry-After seconds become milliseconds. After redirects, an error status still fails with
    // its own cause.
    failure("busy with Retry-After", "HTTP/1.0 503 Busy\r\nRetry-After: 120\r\n\r\n", 0, Cause::HttpStatus, 503, 120000);
    failure("refused after redirects", "HTTP/1.0 403 Forbidden\r\nRetry-After: 5\r\n\r\n", last, Cause::HttpStatus,
            403, 5000);
}

void MediaPureTest::headStep()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, requested);
    QFETCH(int, redirectsFollowed);
    QFETCH(HeadStep::Kind, kind);
    const std::optional<ResponseHead> parsed = parseResponseHead(std::string_view(head.constData(), size_t(head.size())));
    QVERIFY(parsed);
    QVERIFY(keepAsSeed("head", QTest::currentDataTag(), fuzz::headInput(bytesOf(head), redirectsFollowed, LocalRange::Loopback)));
    // Only heads with a Location seed the redirect target.
    if (const std::string location = parsed->field("location"); !location.empty())
        QVERIFY(keepAsSeed("redirects", QTest::currentDataTag(), fuzz::redirectInput(requested.toStdString(), location)));
    // The station is where the requests go, on loopback.
    const HeadStep step = media::headStep(*parsed, requested.toStdString(), redirectsFollowed, LocalRange::Loopback);
    QCOMPARE(step.kind, kind);
    if (kind == HeadStep::Kind::Fail) {
        // Each QTEST compares against the column of that name.
        QTEST(step.error.cause, "cause");
        QTEST(step.error.httpStatus, "httpStatus");
        QTEST(step.retryAfter ? int(step.retryAfter->count()) : -1, "retryAfterMs");
        return;
    }
    QTEST(QString::fromStdString(step.target), "target");
    if (kind == HeadStep::Kind::PlayOnSocket) {
        QTEST(int(step.icyInterval), "interval");
        QTEST(QString::fromStdString(step.stationName), "stationName");
    }
}

void MediaPureTest::environmentProxy_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("proxy");           // empty: none applies

    const QString station = "http://127.0.0.1:5000/";
    const QString proxy = "http://127.0.0.1:3128/";
    QTest::newRow("nothing set") << station << QStringList{} << "";
    QTest::newRow("http_proxy") << station << QStringList{"http_proxy=" + proxy} << proxy;
    QTest::newRow("HTTP_PROXY alone") << station << QStringList{"HTTP_PROXY=" + proxy} << proxy;
    // When both names are set, the lower-case one wins.
    QTest::newRow("lower case first") << station << QStringList{"HTTP_PROXY=http://a:1/", "http_proxy=" + proxy}
                                      << proxy;
    // all_proxy applies when no variable for the scheme is set.
    QTest::newRow("all_proxy") << station << QStringList{"all_proxy=" + proxy} << proxy;
    QTest::newRow("empty value is none") << station << QStringList{"http_proxy="} << "";
    QTest::newRow("without a scheme") << station << QStringList{"http_proxy=127.0.0.1:3128"}
                                      << "http://127.0.0.1:3128";
    // https_proxy serves only https URLs.
    QTest::newRow("https_proxy not for http") << station << QStringList{"https_proxy=" + proxy} << "";
    QTest::newRow("https_proxy for https") << "https://radio.example.org/live" << QStringList{"https_proxy=" + proxy}
                                           << proxy;
    // no_proxy matches the host with or without its port, "*" for every host, CIDR ranges in a
    // comma list, and domains with or without a leading dot. A different range or host leaves the
    // proxy in place.
    QTest::newRow("no_proxy the host") << station << QStringList{"http_proxy=" + proxy, "no_proxy=127.0.0.1"} << "";
    QTest::newRow("no_proxy with a port") << station
                                          << QStringList{"http_proxy=" + proxy, "no_proxy=127.0.0.1:5000"} << "";
    QTest::newRow("no_proxy star") << station << QStringList{"http_proxy=" + proxy, "NO_PROXY=*"} << "";
    QTest::newRow("no_proxy range") << station << QStringList{"http_proxy=" + proxy, "no_proxy=localhost, 127.0.0.0/8"}
                                    << "";
    QTest::newRow("no_proxy other range") << station << QStringList{"http_proxy=" + proxy, "no_proxy=10.0.0.0/8"}
                                          << proxy;
    QTest::newRow("no_proxy domain") << "http://radio.example.org/" << QStringList{"http_proxy=" + proxy, "no_proxy=.example.org"}
                                     << "";
    QTest::newRow("no_proxy bare domain") << "http://radio.example.org/"
                                          << QStringList{"http_proxy=" + proxy, "no_proxy=example.org"} << "";
    // A bare domain matches its subdomains, but not a host that merely ends in the same letters.
    QTest::newRow("no_proxy is no suffix") << "http://radio.badexample.org/"
                                           << QStringList{"http_proxy=" + proxy, "no_proxy=example.org"} << proxy;
    QTest::newRow("no_proxy other host") << station << QStringList{"http_proxy=" + proxy, "no_proxy=127.0.0.2"}
                                         << proxy;
}

void MediaPureTest::environmentProxy()
{
    QFETCH(QString, url);
    QFETCH(QStringList, environment);
    QFETCH(QString, proxy);
    std::map<std::string, std::string> values;
    for (const QString &entry : environment) {
        // The first '=' splits name from value, so a value may itself hold '='.
        const qsizetype equals = entry.indexOf('=');
        values[entry.left(equals).toStdString()] = entry.mid(equals + 1).toStdString();
    }
    // The lookup answers as getenv would: nullptr for an unset name, the value otherwise.
    const std::optional<std::string> found = environmentProxyFor(url.toStdString(), [&](const char *name) {
        const auto value = values.find(name);
        return value == values.end() ? nullptr : value->second.c_str();
    });
    // No proxy compares as empty text.
    QCOMPARE(QString::fromStdString(found.value_or("")), proxy);
}

// Where a station may send the player: by scheme, and by the range of the
// address written in the URL against the station's own. -1: followed.
void MediaPureTest::redirectBar_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("bar");

    const QString publicStation = "http://203.0.113.5:8000/live";
    const auto row = [](const QString &target, const QString &station, int bar) {
        // Each row is named as the target from the station.
        QTest::addRow("%s from %s", qPrintable(target), qPrintable(station)) << target << station << bar;
    };
    const int scheme = int(RedirectBar::Scheme), noHost = int(RedirectBar::NoHost), local = int(RedirectBar::LocalAddress);
    // Public addresses just outside the local ranges, a documentation IPv6 address, names and the
    // icy scheme are all followed.
    for (const char *fine : {"http://198.51.100.7/live", "https://radio.example/live", "icy://198.51.100.7:8000/",
                             "http://172.32.0.1/", "http://100.128.0.1/", "http://11.0.0.1/", "http://[2001:db8::1]/",
                             "http://radio.example:8000/a"})
        row(fine, publicStation, -1);
    // Any scheme other than http, https and icy is barred, including one that only begins with
    // icy.
    for (const char *other : {"file:///etc/passwd", "data:audio/mpeg;base64,AAAA", "ftp://198.51.100.7/x",
                              "javascript:alert(1)", "rtsp://198.51.100.7/live", "icyx://198.51.100.7/"})
        row(other, publicStation, scheme);
    // A URL with no host is barred for that reason.
    row("http:///live", publicStation, noHost);
    // Loopback, private, link-local, shared and unspecified addresses are barred, whatever their
    // form: shortened, whole-number, hexadecimal, IPv6, or IPv4 inside IPv6. https and icy URLs to
    // them are barred too.
    for (const char *inside :
         {"http://127.0.0.1:631/admin", "http://127.1/", "http://2130706433/", "http://0x7f.1/", "http://127.255.0.9/",
          "http://0.0.0.0:8000/", "http://10.0.0.1/", "http://172.16.0.1/", "http://172.31.255.255/",
          "http://192.168.1.1/", "http://169.254.169.254/latest", "http://100.64.0.1/", "http://100.127.255.254/",
          "http://[::1]:631/", "http://[::]/", "http://[fe80::1]/", "http://[febf::1]/", "http://[fc00::1]/",
          "http://[fd12:3456::1]/", "http://[::ffff:127.0.0.1]/", "http://[::ffff:a00:1]/", "https://10.0.0.1/",
          "icy://192.168.0.2/"})
        row(inside, publicStation, local);
    // A station in a local range may send the player within that range only.
    row("http://127.0.0.2:8001/main", "http://127.0.0.1:8000/live", -1);
    // From a loopback station, a move to loopback over IPv4 or IPv6 is followed but one to a
    // private address is barred. A private station may go to another private address, but not to
    // loopback or link-local.
    row("http://[::1]:8001/main", "http://127.0.0.1:8000/live", -1);
    row("http://10.0.0.1/", "http://127.0.0.1:8000/live", local);
    row("http://10.1.2.3/", "http://192.168.1.10:8000/live", -1);
    row("http://127.0.0.1:631/", "http://192.168.1.10:8000/live", local);
    row("http://169.254.169.254/", "http://192.168.1.10:8000/live", local);
    // A station known by a name for a public address (the engine looks it up).
    row("http://127.0.0.1/", "http://radio.example/live", local);
}

void MediaPureTest::redirectBar()
{
    QFETCH(QString, target);
    QFETCH(QString, station);
    QFETCH(int, bar);
    QVERIFY(keepAsSeed("redirects", QTest::currentDataTag(), fuzz::redirectInput(station.toStdString(), target.toStdString())));
    // The station's host is read from its URL and classed by localRangeOf.
    const std::string stationHost = QUrl(station).host().toStdString();
    const std::optional<RedirectBar> result = media::redirectBar(target.toStdString(), localRangeOf(stationHost));
    // An empty result means the redirect is followed, -1 in the table.
    QCOMPARE(result ? int(*result) : -1, bar);
}

// Runs the test with a main that starts no GUI application. The moc include follows because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(MediaPureTest)
#include "tst_MediaPure.moc"
