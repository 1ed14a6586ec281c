#include "platform/media/GstMediaPlayer.h"

#include "platform/gstreamer/GstHandles.h"
#include "platform/media/FirstAnswer.h"
#include "platform/media/FirstRequest.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaLog.h"
#include "platform/gstreamer/GStreamer.h"
#include "platform/gstreamer/PipelineWorker.h"
#include "platform/media/PlaybackPolicy.h"
#include "platform/media/PositionText.h"
#include "platform/media/StreamConnection.h"
#include "platform/media/StatusText.h"
#include "platform/media/StreamingWarmUp.h"
#include "platform/media/TcpProbe.h"
#include "platform/media/TitleText.h"
#include "platform/runtime/Error.h"

#include <gst/audio/streamvolume.h>

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <utility>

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

bool isSupportedAddress(const std::string &url)
{
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    static const QStringList schemes = {"http", "https", "icy", "icyx"};
    return address.isValid() && schemes.contains(address.scheme().toLower()) && !address.host().isEmpty();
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
    std::string position() const;
    std::string mediaName() const;
    void applyVolume();

    const Options m_options;
    std::string m_url;
    int m_volume = 50;
    bool m_mute = false;

private:
    void connect();
    void startConnection(std::optional<StreamConnection::Answered> answered);
    void onFirstAnswer(const std::optional<ResponseHead> &head);
    void setStationName(std::string_view raw);
    void endConnection();
    void fail(const MediaError &error);
    void report(const MediaError &error);
    void retryLater();
    void watch();
    void applyBuffering();

    // Bus messages of the current connection, on the user-interface thread.
    void onMessage(GstMessage *message);
    void onError(GstMessage *message);
    void onEos();
    void onBuffering(GstMessage *message);
    void onStateChanged(GstMessage *message);
    void onTag(GstMessage *message);
    void onIcyTitle(GstMessage *message);
    void onHttpHeaders(GstMessage *message);

    void startClock();
    void stopClock();
    milliseconds played() const;

    QObject m_context; // owns the timers; lambdas bound to it die with the engine
    QTimer m_retryTimer;
    QTimer m_watchdog;
    std::unique_ptr<FirstAnswer> m_firstAnswer; // a request sent as the program started, until its head is read
    std::unique_ptr<StreamConnection> m_connection;
    std::unique_ptr<TcpProbe> m_tcpProbe;

    Phase m_phase = Phase::Closed;
    int m_bufferPercent = 0;
    std::optional<Clock::time_point> m_failingSince; // first failure since the station last played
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
    QObject::connect(&m_retryTimer, &QTimer::timeout, &m_context, [this] { connect(); });
    m_watchdog.setInterval(500);
    QObject::connect(&m_watchdog, &QTimer::timeout, &m_context, [this] { watch(); });
}

GstMediaPlayer::Impl::~Impl()
{
    m_tcpProbe.reset();
    m_firstAnswer.reset();
    m_connection.reset();
}

void GstMediaPlayer::Impl::close()
{
    m_retryTimer.stop();
    m_tcpProbe.reset();
    endConnection();
    m_phase = Phase::Closed;
    m_url.clear();
    m_title.clear();
    m_stationName.clear();
    m_failure.reset();
    m_failingSince.reset();
}

void GstMediaPlayer::Impl::open(const std::string &url)
{
    if (!url.empty() && !isSupportedAddress(url))
        throw runtime::Error("unsupported stream address: " + url);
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
        throw runtime::Error("nothing is open to play");
    case Phase::Stopped:
    case Phase::Waiting:
        // The listener asked: try now rather than after the pause.
        m_retryTimer.stop();
        m_failingSince.reset();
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
    m_tcpProbe.reset();
    endConnection();
    m_retryAfter.reset();
    m_title.clear();
    m_bufferPercent = 0;
    if (std::optional<SentRequest> request = takeFirstRequest(m_url)) {
        // The request went out as the program started; its answer is on the way.
        m_phase = Phase::Connecting;
        m_firstAnswer = std::make_unique<FirstAnswer>(std::move(*request), [this](std::optional<ResponseHead> head) {
            // Deleting the reader inside its own callback is not safe: defer.
            QTimer::singleShot(0, &m_context, [this, reader = m_firstAnswer.get(), head = std::move(head)] {
                if (m_firstAnswer.get() == reader)
                    onFirstAnswer(head);
            });
        });
        m_watchdog.start();
        return;
    }
    startConnection(std::nullopt);
}

void GstMediaPlayer::Impl::onFirstAnswer(const std::optional<ResponseHead> &head)
{
    const std::unique_ptr<FirstAnswer> reader = std::move(m_firstAnswer);
    m_watchdog.stop();
    if (head && head->status >= 400) {
        // The station has answered with a refusal; asking again through the
        // HTTP source would only hear it twice.
        m_retryAfter = policy::retryAfterOf(head->field("retry-after"));
        fail({Cause::HttpStatus, unsigned(head->status), "answered " + std::to_string(head->status)});
        return;
    }
    if (!head || !isPlainStream(*head)) {
        // A redirect, a refusal, a closed connection: the HTTP source follows
        // or reports it as it does on every other attempt.
        startConnection(std::nullopt);
        return;
    }
    startConnection(StreamConnection::Answered{reader->takeSocket(), icyInterval(*head), reader->sentAt()});
    if (!m_connection)
        return;
    m_connection->httpStatus = unsigned(head->status);
    for (const char *field : {"icy-name", "ice-name"}) {
        if (const std::string name = head->field(field); !name.empty()) {
            setStationName(name);
            break;
        }
    }
}

void GstMediaPlayer::Impl::startConnection(std::optional<StreamConnection::Answered> answered)
{
    try {
        m_connection = std::make_unique<StreamConnection>(m_url, m_options.output == AudioOutput::Discard,
                                                          [this](GstMessage *message) { onMessage(message); },
                                                          std::move(answered));
    } catch (const runtime::Error &error) {
        fail(noComponentsError(error.what()));
        return;
    }
    applyVolume();
    m_phase = Phase::Connecting;
    m_playedBefore = milliseconds{0};
    m_connection->run(false); // prerolls; the queue's buffering decides when to play
    m_watchdog.start();
}

void GstMediaPlayer::Impl::endConnection()
{
    m_watchdog.stop();
    m_lastWatch.reset();
    stopClock();
    m_firstAnswer.reset();
    m_connection.reset();
}

void GstMediaPlayer::Impl::fail(const MediaError &error)
{
    endConnection();
    m_failure = error;
    m_phase = Phase::Waiting;
    // "Server not reachable" comes from a source that cannot say more; one TCP
    // connect tells whether the server refused.
    if (error.cause == Cause::ServerNotReachable) {
        m_tcpProbe = TcpProbe::start(m_url, [this, error](TcpProbe::Result result) {
            // Deleting the probe inside its own callback is not safe: defer.
            QTimer::singleShot(0, &m_context, [this, error, result] {
                m_tcpProbe.reset();
                if (m_failure && m_failure->sameCause(error)) {
                    if (result == TcpProbe::Result::Refused)
                        m_failure = connectionRefusedError(error.logDetails);
                    else if (result == TcpProbe::Result::Accepted)
                        m_failure = noAnswerError(error.logDetails); // it takes connections, then drops them
                }
                if (m_failure)
                    report(*m_failure);
            });
        });
    }
    if (!m_tcpProbe)
        report(error);
    retryLater();
}

void GstMediaPlayer::Impl::report(const MediaError &error)
{
    if (m_lastReported && m_lastReported->sameCause(error))
        return;
    m_lastReported = error;
    qCWarning(rjMedia).noquote() << QString::fromStdString(m_url) << QString::fromStdString(causeText(error))
                                 << "-" << QString::fromStdString(error.logDetails);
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
    facts.answered = m_failure
                     && (m_failure->cause == Cause::HttpStatus || m_failure->cause == Cause::TooManyRedirects);
    facts.retryAfter = m_retryAfter;
    facts.spread = std::uniform_real_distribution<double>(-1.0, 1.0)(m_random);
    m_retryTimer.start(int(policy::retryPause(facts).count()));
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
        m_failingSince.reset();
        connect();
        return;
    }
    if (m_firstAnswer) {
        if (policy::isStalled(false, m_firstAnswer->waited()))
            fail(stalledError({0, false}));
        return;
    }
    if (!m_connection)
        return;
    const bool received = m_connection->receivedAudio();
    if (policy::isStalled(received, m_connection->sinceLastAudio())) {
        fail(stalledError({m_connection->httpStatus, received}));
        return;
    }
    applyBuffering();
}

void GstMediaPlayer::Impl::onMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        onError(message);
        break;
    case GST_MESSAGE_EOS:
        onEos();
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

void GstMediaPlayer::Impl::onError(GstMessage *message)
{
    GError *rawError = nullptr;
    gchar *rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    const ErrorPtr error(rawError);
    const CharPtr debug(rawDebug);

    ConnectionFacts facts{m_connection->httpStatus, m_connection->receivedAudio()};
    const GstStructure *details = nullptr;
    gst_message_parse_error_details(message, &details);
    guint status = 0;
    if (details && gst_structure_get_uint(details, "http-status-code", &status) && status != 0)
        facts.httpStatus = status;

    GstObject *origin = GST_MESSAGE_SRC(message);
    const ErrorSource source = m_connection->isInSoundOutput(origin) ? ErrorSource::SoundOutput
                               : m_connection->isSource(origin)      ? ErrorSource::Network
                                                                     : ErrorSource::Stream;
    std::string log = error ? error->message : "unknown error";
    if (debug)
        log += std::string(" | ") + debug.get();
    fail(mediaErrorFor(error ? error->domain : 0, error ? error->code : 0, source, facts, log));
}

void GstMediaPlayer::Impl::onEos()
{
    // A live stream has no end: the server or its source went away.
    fail(streamEndedError());
}

void GstMediaPlayer::Impl::onBuffering(GstMessage *message)
{
    if (!m_connection->isQueue(GST_MESSAGE_SRC(message)))
        return;
    int percent = 0;
    gst_message_parse_buffering(message, &percent);
    m_bufferPercent = percent;
    applyBuffering();
}

void GstMediaPlayer::Impl::applyBuffering()
{
    switch (policy::bufferingAction(m_bufferPercent, m_connection->running(), m_connection->sinceLastAudio())) {
    case policy::BufferingAction::Play:
        m_connection->run(true);
        break;
    case policy::BufferingAction::Pause:
        m_connection->pauseToRefill();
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
    if (!m_connection->isPipeline(GST_MESSAGE_SRC(message)))
        return;
    GstState oldState, newState;
    gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
    if (newState == GST_STATE_PLAYING) {
        m_phase = Phase::Playing;
        m_connection->everPlayed = true;
        // Success: the next failure starts again from the shortest pause.
        m_failingSince.reset();
        m_failure.reset();
        m_lastReported.reset();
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
    if (m_connection->hasIcyMetadata())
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
        m_connection->httpStatus = status;
    // The header's raw bytes: souphttpsrc's own tag has had its character set
    // guessed already.
    const GstStructure *headers = nullptr;
    if (const GValue *value = gst_structure_get_value(s, "response-headers"); value && GST_VALUE_HOLDS_STRUCTURE(value))
        headers = gst_value_get_structure(value);
    for (const char *field : {"Retry-After", "retry-after"}) {
        if (const std::string value = stringField(headers, field); !value.empty())
            m_retryAfter = policy::retryAfterOf(value);
    }
    for (const char *field : {"icy-name", "ice-name", "Icy-Name"}) {
        const std::string name = stringField(headers, field);
        if (!name.empty()) {
            setStationName(name);
            break;
        }
    }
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

std::string GstMediaPlayer::Impl::position() const
{
    const bool playing = m_phase == Phase::Playing || (m_phase == Phase::Buffering && m_connection && m_connection->everPlayed);
    return playing ? positionText(played()) : std::string();
}

std::string GstMediaPlayer::Impl::mediaName() const
{
    if (m_phase == Phase::Closed)
        throw runtime::Error("no media item is current");
    if (!m_title.empty())
        return m_title;
    if (!m_stationName.empty())
        return m_stationName;
    return m_url;
}

void GstMediaPlayer::Impl::applyVolume()
{
    if (!m_connection)
        return;
    // Loudness is perceived roughly logarithmically; the cubic curve makes the
    // 0-100 scale feel even, as desktop mixers do.
    const double linear = gst_stream_volume_convert_volume(GST_STREAM_VOLUME_FORMAT_CUBIC,
                                                           GST_STREAM_VOLUME_FORMAT_LINEAR, m_volume / 100.0);
    m_connection->setVolume(linear, m_mute);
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

std::string GstMediaPlayer::currentMediaName() const
{
    return d->mediaName();
}

int GstMediaPlayer::pendingPipelineJobs()
{
    return StreamConnection::stateChanges().pendingJobs();
}

std::unique_ptr<MediaPlayer> createMediaPlayer()
{
    return std::make_unique<GstMediaPlayer>();
}

} // namespace media
