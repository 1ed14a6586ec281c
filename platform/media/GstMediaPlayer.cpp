#include "platform/media/GstMediaPlayer.h"

#include "platform/Error.h"
#include "platform/gstreamer/GStreamer.h"
#include "platform/gstreamer/GstHandles.h"
#include "platform/gstreamer/PipelineWorker.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaLog.h"
#include "platform/media/PlaybackPolicy.h"
#include "platform/media/PositionText.h"
#include "platform/media/StationPlayback.h"
#include "platform/media/StationAttempt.h"
#include "platform/media/StatusText.h"
#include "platform/media/StreamConnection.h"
#include "platform/media/StreamingWarmUp.h"
#include "platform/media/TitleText.h"
#include "platform/sound_server/ServerCheck.h"

#include <gst/audio/streamvolume.h>

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <utility>
#include <variant>

#include <time.h>

#ifndef RJ_TITLE_FALLBACK_CHARSET
#define RJ_TITLE_FALLBACK_CHARSET "WINDOWS-1250"
#endif

namespace media {

using namespace gsthandles;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Time since boot, suspended time included (the monotonic clock stands
// still while the machine sleeps).
milliseconds sinceBoot()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return milliseconds(std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

// What the server made of the attempt, for the pause before the next one.
policy::Refusal refusalOf(const std::optional<MediaError> &failure)
{
    if (!failure)
        return policy::Refusal::None;
    if (failure->cause == Cause::HttpStatus && (failure->httpStatus == 404 || failure->httpStatus == 503))
        return policy::Refusal::SourceAway;
    if (isServersRefusal(failure->cause))
        return policy::Refusal::Other;
    return policy::Refusal::None;
}

bool isSupportedAddress(const std::string &url)
{
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    static const QStringList schemes = {"http", "https", "icy", "icyx"};
    return address.isValid() && schemes.contains(address.scheme().toLower()) && !address.host().isEmpty();
}

// The one place that knows how the sound server is asked whether it takes a stream.
std::unique_ptr<soundserver::ServerCheck> checkSoundOutput(std::function<void(bool opened)> done)
{
    return std::make_unique<soundserver::ServerCheck>(soundserver::stationStream, std::move(done));
}

std::string stringField(const GstStructure *s, const char *field)
{
    const char *value = s ? gst_structure_get_string(s, field) : nullptr;
    return value ? value : "";
}

} // namespace

class GstMediaPlayer::Impl
{
public:
    explicit Impl(const Options &options);
    ~Impl();

    void close();
    void open(const std::string &url);
    void play();
    std::string status() const;
    bool playing() const;
    std::string position() const;
    std::string mediaName() const;
    void applyVolume();
    GstMediaPlayer::Margin margin() const;

    const Options m_options;
    std::string m_url;
    int m_volume = 50;
    bool m_mute = false;

private:
    void connect();
    void reachStation(std::optional<StationAttempt::Redirected> redirected = std::nullopt);
    void onReached(StationAttempt::Outcome outcome);
    void startConnection(std::optional<StreamConnection::Answered> answered, const std::string &url);
    void setStationName(std::string_view raw);
    void endConnection();
    void connectionEnded(const MediaError &error);
    bool replacesUnderneath() const;
    void reconnectUnderneath();
    milliseconds sinceLastAudio() const;
    void fail(const MediaError &error);
    void report(const MediaError &error);
    void retryLater();
    void forgetOutage();
    void watch();
    void applyBuffering();

    // Bus messages of the current connection and of the playback, on the
    // user-interface thread.
    void onConnectionMessage(GstMessage *message);
    void onPlaybackMessage(GstMessage *message);
    void onConnectionError(GstMessage *message);
    void onPlaybackError(GstMessage *message);
    void onBuffering(GstMessage *message);
    void onStateChanged(GstMessage *message);
    void onTag(GstMessage *message);
    void onIcyTitle(GstMessage *message);
    void onHttpHeaders(GstMessage *message);
    void followRedirect(unsigned status);

    void startClock();
    void stopClock();
    milliseconds played() const;

    QObject m_context; // owns the timers; lambdas bound to it die with the engine
    QTimer m_retryTimer;
    QTimer m_watchdog;
    // One attempt: the sound server's word if it was missing, reaching the
    // station, then the connection that reads the body. Deferred callbacks
    // carry the number of the attempt they belong to; a new attempt may get
    // an old one's address, never its number. An attempt that ended without
    // a new one (close, a failure) keeps its number but not its check or
    // StationAttempt, so the callbacks look for those too.
    unsigned m_attemptNumber = 0;
    std::unique_ptr<soundserver::ServerCheck> m_outputCheck; // while waiting for a sound server
    std::unique_ptr<StationAttempt> m_attempt;                // until the station is reached
    Clock::time_point m_attemptStarted;
    std::unique_ptr<StreamConnection> m_connection;
    // What plays the station's audio, from the first connection's answer
    // until a failure, a close or a fresh start; a connection that breaks
    // while it plays is replaced underneath it.
    std::unique_ptr<StationPlayback> m_playback;
    unsigned m_httpStatus = 0; // the connection's answer, as far as it is known
    std::string m_sourceUrl;      // what the HTTP source fetches, with
    int m_sourceRedirects = 0;    // the redirects followed to get there,
    std::string m_redirectTarget; // and where its answer redirects to, as sent
    bool m_everPlayed = false; // whether the playback has played

    Phase m_phase = Phase::Closed;
    int m_bufferPercent = 0;
    // The outage: its first failure, and how many of its connections played
    // and then failed. It ends once a connection has played for
    // policy::outageEndsAfterPlaying(), or when the listener asks.
    std::optional<Clock::time_point> m_failingSince;
    int m_brokenPlays = 0;
    std::optional<MediaError> m_failure;      // why the engine is reconnecting
    std::optional<MediaError> m_lastReported; // for the once-in-a-row log rule

    std::string m_title;
    std::string m_stationName;
    std::optional<milliseconds> m_lastWatch; // sinceBoot() at the watchdog's last look

    std::optional<milliseconds> m_retryAfter; // what the current attempt's server asked for
    std::mt19937 m_random{std::random_device{}()};

    milliseconds m_playedBefore{0};
    std::optional<Clock::time_point> m_playingSince;
};

GstMediaPlayer::Impl::Impl(const Options &options) : m_options(options)
{
    gstbase::initialise();
    warmUpStreaming();
    m_retryTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: before what a server asked for.
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_retryTimer, &QTimer::timeout, &m_context, [this] { connect(); });
    m_watchdog.setInterval(500);
    QObject::connect(&m_watchdog, &QTimer::timeout, &m_context, [this] { watch(); });
}

GstMediaPlayer::Impl::~Impl()
{
    endConnection();
}

void GstMediaPlayer::Impl::close()
{
    m_retryTimer.stop();
    endConnection();
    m_phase = Phase::Closed;
    m_url.clear();
    m_title.clear();
    m_stationName.clear();
    m_failure.reset();
    forgetOutage();
}

void GstMediaPlayer::Impl::open(const std::string &url)
{
    if (!url.empty() && !isSupportedAddress(url))
        throw platform::Error("unsupported stream address: " + url);
    close();
    if (url.empty())
        return;
    m_url = url;
    m_phase = Phase::Stopped;
    if (m_options.autoStart)
        connect();
}

void GstMediaPlayer::Impl::play()
{
    switch (m_phase) {
    case Phase::Closed:
        throw platform::Error("nothing is open to play");
    case Phase::Stopped:
    case Phase::Waiting:
        // The listener asked: try now rather than after the pause.
        m_retryTimer.stop();
        forgetOutage();
        connect();
        break;
    case Phase::Connecting:
    case Phase::Buffering:
    case Phase::Playing:
        break;
    }
}

void GstMediaPlayer::Impl::connect()
{
    endConnection();
    ++m_attemptNumber;
    m_retryAfter.reset();
    m_title.clear();
    m_bufferPercent = 0;
    m_phase = Phase::Connecting;
    m_attemptStarted = Clock::now();
    if (m_failure && m_failure->cause == Cause::NoSoundOutput && m_options.output == AudioOutput::SoundServer) {
        // The station is asked for nothing until a sound server takes a stream.
        m_outputCheck = checkSoundOutput([this, attempt = m_attemptNumber](bool opened) {
            QTimer::singleShot(0, &m_context, [this, attempt, opened] {
                if (attempt != m_attemptNumber || !m_outputCheck)
                    return;
                m_outputCheck.reset();
                if (opened)
                    reachStation();
                else
                    fail(*m_failure);
            });
        });
        return;
    }
    reachStation();
}

// From the start, or on from where the HTTP source was redirected.
void GstMediaPlayer::Impl::reachStation(std::optional<StationAttempt::Redirected> redirected)
{
    m_watchdog.start();
    const unsigned attempt = m_attemptNumber;
    auto done = [this, attempt](StationAttempt::Outcome outcome) {
        // Deleting the attempt inside its own callback is not safe: defer.
        QTimer::singleShot(0, &m_context, [this, attempt, outcome = std::move(outcome)]() mutable {
            if (attempt != m_attemptNumber || !m_attempt)
                return;
            onReached(std::move(outcome));
        });
    };
    m_attempt = redirected ? std::make_unique<StationAttempt>(m_url, std::move(*redirected), std::move(done))
                           : std::make_unique<StationAttempt>(m_url, std::move(done));
}

void GstMediaPlayer::Impl::onReached(StationAttempt::Outcome outcome)
{
    m_attempt.reset();
    if (auto *answer = std::get_if<StationAttempt::Answer>(&outcome)) {
        startConnection(StreamConnection::Answered{std::move(answer->socket), answer->icyInterval, answer->sentAt},
                        answer->url);
        if (!m_connection)
            return;
        m_httpStatus = answer->httpStatus;
        if (!answer->stationName.empty())
            setStationName(answer->stationName);
    } else if (auto *handOver = std::get_if<StationAttempt::HandOver>(&outcome)) {
        startConnection(std::nullopt, handOver->url);
        m_sourceUrl = handOver->url;
        m_sourceRedirects = handOver->redirects;
    } else if (auto *failure = std::get_if<StationAttempt::Failure>(&outcome)) {
        m_retryAfter = failure->retryAfter;
        fail(failure->error);
    }
}

void GstMediaPlayer::Impl::startConnection(std::optional<StreamConnection::Answered> answered, const std::string &url)
{
    const bool fresh = !m_playback;
    try {
        if (fresh)
            m_playback = std::make_unique<StationPlayback>(m_options.output == AudioOutput::Discard,
                                                           [this](GstMessage *message) { onPlaybackMessage(message); });
        m_connection = std::make_unique<StreamConnection>(url, m_playback->beginConnection(),
                                                          [this](GstMessage *message) { onConnectionMessage(message); },
                                                          std::move(answered));
    } catch (const platform::Error &error) {
        fail(noComponentsError(error.what()));
        return;
    }
    m_httpStatus = 0;
    m_redirectTarget.clear();
    m_connection->start();
    m_watchdog.start();
    if (!fresh)
        return; // under audio that plays on
    m_everPlayed = false;
    applyVolume();
    m_phase = Phase::Connecting;
    m_playedBefore = milliseconds{0};
    m_playback->run(false); // prerolls; the queue's buffering decides when to play
}

void GstMediaPlayer::Impl::endConnection()
{
    m_watchdog.stop();
    m_lastWatch.reset();
    stopClock();
    m_outputCheck.reset();
    m_attempt.reset();
    m_connection.reset();
    m_playback.reset();
}

// Whether the connection, which ended or broke, is replaced under the audio
// the playback holds.
bool GstMediaPlayer::Impl::replacesUnderneath() const
{
    return m_playback->receivedAudio() && m_playback->joinsConnections() && !m_playback->ended()
           && policy::reconnectsUnderneath(m_playback->queuedAudio() + m_playback->inOutput(),
                                           m_failingSince.has_value(), m_connection->age());
}

// The connection broke after its answer.
void GstMediaPlayer::Impl::connectionEnded(const MediaError &error)
{
    if (replacesUnderneath()) {
        qCInfo(rjMedia).noquote() << loggable(m_url) << QString::fromStdString(causeText(error))
                                  << "- connecting again under the audio held";
        reconnectUnderneath();
        return;
    }
    fail(error);
}

// The next connection starts at once, and the audio held plays on meanwhile.
// Should it fail, the failure is the outage's first, and is logged; should it
// play, the outage ends once it has played for a while, as after any other.
void GstMediaPlayer::Impl::reconnectUnderneath()
{
    if (m_everPlayed)
        ++m_brokenPlays;
    if (!m_failingSince)
        m_failingSince = Clock::now();
    m_connection.reset();
    ++m_attemptNumber;
    m_retryAfter.reset();
    m_attemptStarted = Clock::now();
    reachStation();
}

// How long the station has sent nothing new, as far as this connection is
// concerned: a connection that took over from a broken one is given its own
// time to deliver.
milliseconds GstMediaPlayer::Impl::sinceLastAudio() const
{
    const milliseconds connected = m_connection->age();
    return m_playback->receivedAudio() ? std::min(m_playback->sinceLastAudio(), connected) : connected;
}

void GstMediaPlayer::Impl::fail(const MediaError &error)
{
    if (m_connection && m_everPlayed)
        ++m_brokenPlays; // the play of a connection, not an attempt to replace one
    endConnection();
    m_failure = error;
    m_phase = Phase::Waiting;
    report(error);
    retryLater();
}

void GstMediaPlayer::Impl::report(const MediaError &error)
{
    if (m_lastReported && m_lastReported->sameCause(error))
        return;
    m_lastReported = error;
    qCWarning(rjMedia).noquote() << loggable(m_url) << QString::fromStdString(causeText(error)) << "-"
                                 << loggable(error.logDetails);
}

void GstMediaPlayer::Impl::retryLater()
{
    const Clock::time_point now = Clock::now();
    if (!m_failingSince)
        m_failingSince = now;
    if (m_failure && m_failure->cause == Cause::NoSoundOutput) {
        m_retryTimer.start(int(policy::soundOutputRetryDelay().count()));
        return;
    }
    policy::RetryFacts facts;
    facts.outage = std::chrono::duration_cast<milliseconds>(now - *m_failingSince);
    facts.refusal = refusalOf(m_failure);
    facts.brokenPlays = m_brokenPlays;
    facts.retryAfter = m_retryAfter;
    facts.spread = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
    m_retryTimer.start(int(policy::retryPause(facts).count()));
}

void GstMediaPlayer::Impl::forgetOutage()
{
    m_failingSince.reset();
    m_brokenPlays = 0;
}

// Twice a second while a connection is open: a stream that stops delivering
// posts no message, so its silence is noticed here.
void GstMediaPlayer::Impl::watch()
{
    const milliseconds now = sinceBoot();
    const std::optional<milliseconds> last = std::exchange(m_lastWatch, now);
    if (last && policy::hasSlept(now - *last)) {
        // What waits in the socket and at the station is as old as the
        // pause; a new connection starts at the station's present.
        qCInfo(rjMedia) << "resumed after" << (now - *last).count() << "ms; connecting afresh";
        m_failure.reset();
        forgetOutage();
        connect();
        return;
    }
    if (!m_connection) {
        // Still finding the route, connecting or waiting for the head.
        if (policy::isStalled(false, std::chrono::duration_cast<milliseconds>(Clock::now() - m_attemptStarted))) {
            fail(stalledError({0, false}));
            return;
        }
        // Reconnecting under the audio held, which may run out meanwhile.
        if (m_playback)
            applyBuffering();
        return;
    }
    const bool received = m_playback->receivedAudio();
    const milliseconds silent = sinceLastAudio();
    // A connection can die without a word (a router that forgot it): it is
    // given up at the stall limit, or as soon as it would otherwise leave
    // the listener in silence while a new one takes over.
    if (policy::isStalled(received, silent)
        || (policy::givesUpSilentConnection(silent, m_playback->queuedAudio() + m_playback->inOutput())
            && replacesUnderneath())) {
        connectionEnded(stalledError({m_httpStatus, received}));
        return;
    }
    if (m_failingSince && played() >= policy::outageEndsAfterPlaying()) {
        // The station is back: its next failure starts again from the
        // shortest pause, and is logged again even if it is the last one's.
        forgetOutage();
        m_lastReported.reset();
    }
    applyBuffering();
}

void GstMediaPlayer::Impl::onConnectionMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        onConnectionError(message);
        break;
    case GST_MESSAGE_EOS:
        // A live stream has no end: the server or its source went away.
        // Unless the next connection takes over, what is queued plays out
        // (bytes too few to be audio go to type finding, which says what
        // they are), and the playback's own end of stream follows.
        if (replacesUnderneath())
            connectionEnded(streamEndedError());
        else
            m_playback->endOfStream();
        break;
    case GST_MESSAGE_TAG:
        onTag(message);
        break;
    case GST_MESSAGE_APPLICATION:
        onIcyTitle(message);
        break;
    case GST_MESSAGE_ELEMENT:
        onHttpHeaders(message);
        break;
    default:
        break;
    }
}

void GstMediaPlayer::Impl::onPlaybackMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        onPlaybackError(message);
        break;
    case GST_MESSAGE_EOS:
        fail(streamEndedError());
        break;
    case GST_MESSAGE_BUFFERING:
        onBuffering(message);
        break;
    case GST_MESSAGE_STATE_CHANGED:
        onStateChanged(message);
        break;
    case GST_MESSAGE_TAG:
        onTag(message);
        break;
    default:
        break;
    }
}

namespace {

struct ParsedError
{
    ErrorPtr error;
    std::string log;
    guint httpStatus = 0; // where the message names one
};

ParsedError parseError(GstMessage *message)
{
    GError *rawError = nullptr;
    gchar *rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    ParsedError parsed{ErrorPtr(rawError), {}, 0};
    const CharPtr debug(rawDebug);
    parsed.log = parsed.error ? parsed.error->message : "unknown error";
    if (debug)
        parsed.log += std::string(" | ") + debug.get();
    const GstStructure *details = nullptr;
    gst_message_parse_error_details(message, &details);
    if (details)
        gst_structure_get_uint(details, "http-status-code", &parsed.httpStatus);
    return parsed;
}

} // namespace

void GstMediaPlayer::Impl::onConnectionError(GstMessage *message)
{
    const ParsedError parsed = parseError(message);
    ConnectionFacts facts{m_httpStatus, m_playback->receivedAudio()};
    if (parsed.httpStatus != 0)
        facts.httpStatus = parsed.httpStatus;
    const bool fromSource = m_connection->isSource(GST_MESSAGE_SRC(message));
    if (fromSource && facts.httpStatus >= 300 && facts.httpStatus < 400) {
        followRedirect(facts.httpStatus);
        return;
    }
    const GError *error = parsed.error.get();
    connectionEnded(mediaErrorFor(error ? error->domain : 0, error ? error->code : 0,
                                  fromSource ? ErrorSource::Network : ErrorSource::Stream, facts, parsed.log));
}

void GstMediaPlayer::Impl::onPlaybackError(GstMessage *message)
{
    const ParsedError parsed = parseError(message);
    const ConnectionFacts facts{m_httpStatus, m_playback->receivedAudio()};
    const ErrorSource source = m_playback->isInSoundOutput(GST_MESSAGE_SRC(message)) ? ErrorSource::SoundOutput
                                                                                     : ErrorSource::Stream;
    const GError *error = parsed.error.get();
    fail(mediaErrorFor(error ? error->domain : 0, error ? error->code : 0, source, facts, parsed.log));
}

void GstMediaPlayer::Impl::onBuffering(GstMessage *message)
{
    if (!m_playback->isQueue(GST_MESSAGE_SRC(message)))
        return;
    int percent = 0;
    gst_message_parse_buffering(message, &percent);
    m_bufferPercent = percent;
    applyBuffering();
}

void GstMediaPlayer::Impl::applyBuffering()
{
    switch (policy::bufferingAction(m_bufferPercent, m_playback->running(), m_playback->sinceLastAudio())) {
    case policy::BufferingAction::Play:
        m_playback->run(true);
        break;
    case policy::BufferingAction::Pause:
        m_playback->pauseToRefill();
        stopClock();
        m_phase = Phase::Buffering;
        break;
    case policy::BufferingAction::Keep:
        // Until the first bytes arrive the connection is still being made.
        if (m_phase == Phase::Connecting && m_bufferPercent > 0 && m_bufferPercent < 100)
            m_phase = Phase::Buffering;
        break;
    }
}

void GstMediaPlayer::Impl::onStateChanged(GstMessage *message)
{
    if (!m_playback->isPipeline(GST_MESSAGE_SRC(message)))
        return;
    GstState oldState, newState;
    gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
    if (newState == GST_STATE_PLAYING) {
        m_phase = Phase::Playing;
        m_everPlayed = true;
        // Playing, but the outage goes on until it has played for a while
        // (see watch()).
        m_failure.reset();
        startClock();
    } else if (oldState == GST_STATE_PLAYING) {
        stopClock();
        if (m_phase == Phase::Playing)
            m_phase = Phase::Buffering;
    }
}

void GstMediaPlayer::Impl::onTag(GstMessage *message)
{
    GstTagList *rawTags = nullptr;
    gst_message_parse_tag(message, &rawTags);
    const TagListPtr tags(rawTags);
    gchar *value = nullptr;
    if (m_stationName.empty() && gst_tag_list_get_string(tags.get(), GST_TAG_ORGANIZATION, &value)) {
        setStationName(CharPtr(value).get());
        value = nullptr;
    }
    // ICY titles are read from the raw metadata (onIcyTitle); the demuxer's
    // copy has had its character set guessed. Ogg streams carry their titles
    // as Vorbis comments, UTF-8 by definition, which arrive here.
    if (m_connection && m_connection->hasIcyMetadata())
        return;
    std::string title, artist;
    if (gst_tag_list_get_string(tags.get(), GST_TAG_TITLE, &value))
        title = titleText(CharPtr(value).get(), RJ_TITLE_FALLBACK_CHARSET);
    if (gst_tag_list_get_string(tags.get(), GST_TAG_ARTIST, &value))
        artist = titleText(CharPtr(value).get(), RJ_TITLE_FALLBACK_CHARSET);
    if (!title.empty())
        m_title = artist.empty() ? title : artist + " - " + title;
}

void GstMediaPlayer::Impl::onIcyTitle(GstMessage *message)
{
    const GstStructure *s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "rj-icy-title"))
        return;
    GBytes *bytes = nullptr;
    if (!gst_structure_get(s, "raw", G_TYPE_BYTES, &bytes, nullptr) || !bytes)
        return;
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    m_title = titleText(std::string_view(data ? data : "", size), RJ_TITLE_FALLBACK_CHARSET);
    g_bytes_unref(bytes);
}

void GstMediaPlayer::Impl::onHttpHeaders(GstMessage *message)
{
    const GstStructure *s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "http-headers"))
        return;
    guint status = 0;
    if (gst_structure_get_uint(s, "http-status-code", &status))
        m_httpStatus = status;
    // The header's raw bytes: souphttpsrc's own tag has had its character set
    // guessed already.
    const GstStructure *headers = nullptr;
    if (const GValue *value = gst_structure_get_value(s, "response-headers"); value && GST_VALUE_HOLDS_STRUCTURE(value))
        headers = gst_value_get_structure(value);
    // A date is counted from the server's own clock where it says it.
    std::optional<std::chrono::system_clock::time_point> answeredAt;
    for (const char *field : {"Date", "date"}) {
        if (const std::string value = stringField(headers, field); !value.empty())
            answeredAt = policy::httpDateOf(value);
    }
    for (const char *field : {"Retry-After", "retry-after"}) {
        if (const std::string value = stringField(headers, field); !value.empty())
            m_retryAfter = policy::retryAfterOf(value, answeredAt.value_or(std::chrono::system_clock::now()));
    }
    if (status >= 300 && status < 400) {
        for (const char *field : {"Location", "location"}) {
            if (std::string target = stringField(headers, field); !target.empty())
                m_redirectTarget = std::move(target);
        }
    }
    for (const char *field : {"icy-name", "ice-name", "Icy-Name"}) {
        const std::string name = stringField(headers, field);
        if (!name.empty()) {
            setStationName(name);
            break;
        }
    }
}

// The HTTP source was redirected. It does not follow redirects itself, so
// that every hop is judged, and counted in the same attempt, the one way our
// own requests' hops are. It reports the redirect as an error, after the
// answer's head.
void GstMediaPlayer::Impl::followRedirect(unsigned status)
{
    StationAttempt::Redirected redirected{{}, m_sourceUrl, m_sourceRedirects};
    redirected.head.status = int(status);
    redirected.head.fields.emplace_back("location", m_redirectTarget);
    // The playback stays: nothing reached it yet, or it plays on under a reconnect.
    m_connection.reset();
    reachStation(std::move(redirected));
}

void GstMediaPlayer::Impl::setStationName(std::string_view raw)
{
    m_stationName = stationNameText(raw, RJ_TITLE_FALLBACK_CHARSET);
}

void GstMediaPlayer::Impl::startClock()
{
    if (!m_playingSince)
        m_playingSince = Clock::now();
}

void GstMediaPlayer::Impl::stopClock()
{
    if (m_playingSince) {
        m_playedBefore += std::chrono::duration_cast<milliseconds>(Clock::now() - *m_playingSince);
        m_playingSince.reset();
    }
}

milliseconds GstMediaPlayer::Impl::played() const
{
    milliseconds total = m_playedBefore;
    if (m_playingSince)
        total += std::chrono::duration_cast<milliseconds>(Clock::now() - *m_playingSince);
    return total;
}

std::string GstMediaPlayer::Impl::status() const
{
    return statusText(m_phase, m_failure, m_bufferPercent);
}

bool GstMediaPlayer::Impl::playing() const
{
    return m_phase == Phase::Playing || (m_phase == Phase::Buffering && m_playback && m_everPlayed);
}

std::string GstMediaPlayer::Impl::position() const
{
    return playing() ? positionText(played()) : std::string();
}

std::string GstMediaPlayer::Impl::mediaName() const
{
    if (m_phase == Phase::Closed)
        throw platform::Error("no media item is current");
    if (!m_title.empty())
        return m_title;
    if (!m_stationName.empty())
        return m_stationName;
    return m_url;
}

void GstMediaPlayer::Impl::applyVolume()
{
    if (!m_playback)
        return;
    // Loudness is perceived roughly logarithmically; the cubic curve makes the
    // 0-100 scale feel even, as desktop mixers do.
    const double linear = gst_stream_volume_convert_volume(GST_STREAM_VOLUME_FORMAT_CUBIC,
                                                           GST_STREAM_VOLUME_FORMAT_LINEAR, m_volume / 100.0);
    m_playback->setVolume(linear, m_mute);
}

GstMediaPlayer::GstMediaPlayer() : GstMediaPlayer(Options{}) {}

GstMediaPlayer::GstMediaPlayer(const Options &options) : d(std::make_unique<Impl>(options)) {}

GstMediaPlayer::~GstMediaPlayer() = default;

void GstMediaPlayer::close()
{
    d->close();
}

void GstMediaPlayer::setURL(const std::string &url)
{
    d->open(url);
}

std::string GstMediaPlayer::URL() const
{
    return d->m_url;
}

void GstMediaPlayer::play()
{
    d->play();
}

std::string GstMediaPlayer::currentPositionString() const
{
    return d->position();
}

int GstMediaPlayer::volume() const
{
    return d->m_volume;
}

void GstMediaPlayer::setVolume(int volume)
{
    d->m_volume = std::clamp(volume, 0, 100);
    d->applyVolume();
}

bool GstMediaPlayer::mute() const
{
    return d->m_mute;
}

void GstMediaPlayer::setMute(bool mute)
{
    d->m_mute = mute;
    d->applyVolume();
}

std::string GstMediaPlayer::status() const
{
    return d->status();
}

bool GstMediaPlayer::isPlaying() const
{
    return d->playing();
}

std::string GstMediaPlayer::currentMediaName() const
{
    return d->mediaName();
}

GstMediaPlayer::Margin GstMediaPlayer::Impl::margin() const
{
    if (!m_playback)
        return {};
    return {m_playback->queuedAudio(), m_playback->inOutput(), m_playback->tempo()};
}

GstMediaPlayer::Margin GstMediaPlayer::margin() const
{
    return d->margin();
}

int GstMediaPlayer::pendingPipelineJobs()
{
    return pipelineChanges().pendingJobs();
}

std::unique_ptr<MediaPlayer> createMediaPlayer()
{
    return std::make_unique<GstMediaPlayer>();
}

} // namespace media
