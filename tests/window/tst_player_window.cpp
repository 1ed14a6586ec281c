// The player window with a player double: its controls as built from the
// window description, start-up, the status panel, the buttons, hover
// highlighting, and the two secondary windows it opens.

#include "FakePlayer.h"

#include "platform/runtime/Application.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/CommandButton.h"
#include "platform/runtime/Image.h"
#include "platform/runtime/Label.h"
#include "platform/runtime/Line.h"
#include "platform/runtime/MediaPlayerControl.h"
#include "platform/runtime/Shape.h"
#include "platform/runtime/Timer.h"
#include "platform/system_sound/SystemSound.h"
#include "player_window/StreamUrl.h"
#include "player_window/frmRadioJutrozor2.h"
#include "secondary_windows/frmJZ2Slika1.h"
#include "secondary_windows/frmJZ2info.h"
#include "sound/modRadiJutrozor2.h"
#include "support/MouseActions.h"

#include <QPointer>
#include <QTest>

#include <memory>
#include <optional>

using Caption = std::optional<std::string>;
// QTest data columns need these types registered as metatypes.
Q_DECLARE_METATYPE(Caption)
Q_DECLARE_METATYPE(std::vector<QPoint>)
Q_DECLARE_METATYPE(std::vector<std::string>)

// The system sound as the sound module reaches it. Defined here, it stands in
// for platform/system_sound's definition at link time (the static library's
// object is then never pulled in), so the window's use of the jingle lands in
// the player double's log, in order with the player's commands. Like the real
// call without a sound server, it plays nothing and says so.
bool system_sound::sndPlaySound(const void *sound, std::size_t, unsigned)
{
    // Only the newest player double records the call; with none alive, nothing is recorded.
    if (FakePlayer::last)
        FakePlayer::last->calls.push_back(sound ? "jingle" : "jingle stop");
    // Always false: nothing is ever handed over.
    return false;
}

using testing_mouse::clickAt;
using testing_mouse::doubleClick;
using testing_mouse::moveTo;

namespace {

// A std::string copy, so expected call lists can be built as "URL=" + kUrl.
const std::string kUrl(StreamUrl);

enum class PlayerKind { Fake, Unreachable };

void useEngine(PlayerKind kind)
{
    // Each engine the control creates is a new FakePlayer, which becomes FakePlayer::last.
    // Unreachable makes every creation throw platform::Error instead.
    runtime::MediaPlayerControl::setEngineFactory([kind]() -> std::unique_ptr<media::MediaPlayer> {
        if (kind == PlayerKind::Unreachable)
            throw platform::Error("no player");
        return std::make_unique<FakePlayer>();
    });
}

template<class T = QWidget>
T *control(QWidget *window, const char *name)
{
    // findChild searches recursively and returns null when the name or the type does not match.
    return window->findChild<T *>(QString::fromLatin1(name));
}

std::string caption(QWidget *window, const char *name)
{
    // The name must belong to a Label.
    return control<runtime::Label>(window, name)->caption();
}

// Button 1..4 is lit when ImageN's picture shares a cacheKey with imgTNc, and unlit when it shares
// one with imgTNa. Anything else aborts the whole run through qFatal.
bool lit(QWidget *window, int button)
{
    const auto key = [&](const char *name) {
        return control<runtime::Image>(window, name)->picture().cacheKey();
    };
    const QByteArray image = "Image" + QByteArray::number(button);
    const QByteArray high = "imgT" + QByteArray::number(button) + "c";
    const QByteArray normal = "imgT" + QByteArray::number(button) + "a";
    const auto shown = key(image.constData());
    if (shown == key(high.constData()))
        return true;
    if (shown != key(normal.constData()))
        qFatal("%s shows neither of its holders' pictures", image.constData());
    return false;
}

QString litButtons(QWidget *window)
{
    QString out;
    // One character per button, 1 to 4; "0100" means only button 2, Sound, is lit.
    for (int b = 1; b <= 4; ++b)
        out += lit(window, b) ? QChar('1') : QChar('0');
    return out;
}

// Waits for the next tick of the status panel (the clock label is rewritten
// on every tick, so clearing it and seeing it back marks one).
bool waitForTick(QWidget *window)
{
    auto *clock = control<runtime::Label>(window, "lblTime1");
    // Clearing first means a non-empty caption can only come from a later tick; the wait gives up
    // after 2 s.
    clock->setCaption("");
    return QTest::qWaitFor([&] { return !clock->caption().empty(); }, 2000);
}

} // namespace

class PlayerWindowTest : public QObject
{
    Q_OBJECT

    // A fresh player window per test, loaded and shown like the start-up
    // window, and dropped without Unload (which would end the program).
    std::unique_ptr<frmRadioJutrozor2> m_window;
    // The double the current window created, or null with PlayerKind::Unreachable; slots check it
    // before touching the player.
    FakePlayer *m_player = nullptr;

    QWidget *openWindow(PlayerKind kind = PlayerKind::Fake)
    {
        // The factory must be set before construction, because FakePlayer::last is read right
        // after the window is built.
        useEngine(kind);
        m_window = std::make_unique<frmRadioJutrozor2>();
        m_player = kind == PlayerKind::Fake ? FakePlayer::last : nullptr;
        // Load is raised before show(), so the load-time calls come first in the double's log.
        runtime::raise(m_window->Load);
        m_window->show();
        return m_window.get();
    }

private slots:
    void cleanup()
    {
        // The secondary windows live in global form objects that outlive m_window, so they are
        // unloaded here and each slot starts with none loaded.
        if (forms::frmJZ2info.isLoaded())
            forms::frmJZ2info.Unload();
        if (forms::frmJZ2Slika1.isLoaded())
            forms::frmJZ2Slika1.Unload();
        m_window.reset();
        // Delivers deferred deletes so the closed windows are gone before the next slot.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Every window here is the first of its run: the module holds no
        // jingle yet, so loading plays it without stopping one before.
        modRadiJutrozor2::SoundBytes.clear();
    }

    void controls_areBuiltAsDesigned_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("toolTip");
        // Timer, player and shape rows leave content and tooltip at their empty defaults.
        auto row = [](const char *name, const char *kind, QRect g, const char *content = "", const char *tip = "") {
            QTest::newRow(name) << kind << g << content << tip;
        };
        // The data tag is the control's object name, read back through currentDataTag().
        row("Timer1", "timer", QRect(0, 0, 0, 0));
        row("lblSound", "label", QRect(663, 319, 112, 15), "Sound - ON");
        row("Label3", "label", QRect(663, 336, 112, 15), "Name");
        row("imgT4c", "image", QRect(435, 649, 145, 47), "exit_highlighted");
        row("imgT3c", "image", QRect(293, 651, 145, 47), "info_highlighted");
        row("imgT2c", "image", QRect(148, 650, 145, 47), "sound_highlighted");
        row("imgT1c", "image", QRect(7, 653, 145, 47), "internet_highlighted");
        row("Image2", "image", QRect(646, 407, 145, 47), "sound_normal");
        row("imgT4a", "image", QRect(435, 604, 145, 47), "exit_normal");
        row("imgT3a", "image", QRect(291, 604, 145, 47), "info_normal");
        row("imgT2a", "image", QRect(147, 604, 145, 47), "sound_normal");
        row("imgT1a", "image", QRect(3, 604, 145, 47), "internet_normal");
        row("lblTime1", "label", QRect(663, 285, 112, 15), "Time 00:00");
        row("Image6", "image", QRect(167, 11, 466, 198), "");
        row("Label4", "label", QRect(663, 353, 112, 15), "Radio Jutrozor");
        row("Image4", "image", QRect(646, 501, 145, 47), "exit_normal", "Close");
        row("Image3", "image", QRect(646, 454, 145, 47), "info_normal", "Info");
        row("Image1", "image", QRect(646, 225, 145, 47), "internet_normal", "Connect");
        row("Label2", "label", QRect(663, 302, 112, 15), "Position 00:00");
        row("Label1", "label", QRect(663, 370, 112, 25), "Status");
        row("WindowsMediaPlayer1", "player", QRect(10, 310, 142, 33));
        row("Shape1", "shape", QRect(659, 281, 119, 117));
    }
    void controls_areBuiltAsDesigned()
    {
        // Built, not yet loaded: the description's own state.
        useEngine(PlayerKind::Fake);
        // Never loaded, so Load has not yet changed the timer or the labels.
        frmRadioJutrozor2 window;
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, content);
        QFETCH(QString, toolTip);
        const QByteArray name = QTest::currentDataTag();
        QWidget *widget = control(&window, name.constData());
        QVERIFY2(widget, name.constData());
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(widget->toolTip(), toolTip);

        if (kind == "label") {
            auto *label = qobject_cast<runtime::Label *>(widget);
            QVERIFY(label);
            QCOMPARE(QString::fromStdString(label->caption()), content);
            QVERIFY(label->font().bold());
            QCOMPARE(label->font().pixelSize(), 11);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY(!label->autoFillBackground());
            QCOMPARE(label->foregroundRole(), QPalette::ButtonText);
            // Only Label1, the 25-pixel-high status label, wraps its text.
            QCOMPARE(label->wordWrap(), name == "Label1");
            // The design caption fits its label at the design size.
            QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        } else if (kind == "image") {
            auto *image = qobject_cast<runtime::Image *>(widget);
            QVERIFY(image);
            if (content.isEmpty()) {
                QVERIFY(image->picture().isNull());
            } else {
                // Both images are converted to RGB32, so only pixels are compared, not storage
                // formats.
                const QImage expected(":/buttons/" + content + ".bmp");
                QVERIFY(!expected.isNull());
                QCOMPARE(image->picture().toImage().convertToFormat(QImage::Format_RGB32),
                         expected.convertToFormat(QImage::Format_RGB32));
            }
            // Only the photo, Image6, shows the four-way move cursor.
            const Qt::CursorShape cursor = name == "Image6" ? Qt::SizeAllCursor : Qt::ArrowCursor;
            QCOMPARE(image->cursor().shape(), cursor);
        } else if (kind == "timer") {
            auto *timer = qobject_cast<runtime::Timer *>(widget);
            QVERIFY(timer);
            // Enabled by design but at interval 0, which does not tick; Load sets the interval.
            QVERIFY(timer->isEnabled());
            QCOMPARE(timer->interval(), 0);
        } else if (kind == "shape") {
            auto *shape = qobject_cast<runtime::Shape *>(widget);
            QVERIFY(shape);
            QCOMPARE(shape->fillColor(), QColor(213, 200, 147));
            // The shape lets mouse events through, so moves and clicks over the panel reach the
            // labels or the window.
            QVERIFY(shape->testAttribute(Qt::WA_TransparentForMouseEvents));
        } else {
            QVERIFY(qobject_cast<runtime::MediaPlayerControl *>(widget));
        }
    }

    void window_isFixedWithItsCaptionAndLabelsInFrontOfTheShape()
    {
        QWidget *w = openWindow();
        QCOMPARE(w->windowTitle(), QString("Zizodovi Kamenolug - Radio Jutrozor"));
        QCOMPARE(w->size(), QSize(800, 582));
        // Equal minimum and maximum sizes fix the window at 800x582.
        QCOMPARE(w->minimumSize(), QSize(800, 582));
        QCOMPARE(w->maximumSize(), QSize(800, 582));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!w->windowIcon().isNull());
        const auto children = w->children();
        const auto index = [&](const char *name) { return children.indexOf(control(w, name)); };
        for (const char *label : {"lblTime1", "Label2", "lblSound", "Label3", "Label4", "Label1"})
            QVERIFY2(index(label) > index("Shape1"), label); // later sibling = drawn in front
        // (670,290) lies in both Shape1 and lblTime1 (x 663..774, y 285..299); childAt must pick
        // the label.
        QCOMPARE(w->childAt(670, 290), control(w, "lblTime1"));
    }

    void formLoad_startsTheStreamAndArmsTheTimer()
    {
        QWidget *w = openWindow();
        // Load's order: set the volume, close any previous stream, set the URL, play, then the
        // jingle through the sndPlaySound defined above.
        QCOMPARE(m_player->calls,
                 (std::vector<std::string>{"volume=50", "close", "URL=" + kUrl, "play", "jingle"}));
        QCOMPARE(caption(w, "lblSound"), std::string("Sound - ON"));
        auto *timer = control<runtime::Timer>(w, "Timer1");
        QVERIFY(timer->isEnabled());
        // The status panel is driven by 100 ms ticks.
        QCOMPARE(timer->interval(), 100);
    }

    void statusPanel_showsWhatThePlayerReports_data()
    {
        QTest::addColumn<PlayerKind>("kind");
        QTest::addColumn<Caption>("status");
        QTest::addColumn<Caption>("position");
        QTest::addColumn<Caption>("name");
        QTest::addColumn<std::string>("label1");
        QTest::addColumn<std::string>("label2");
        QTest::addColumn<std::string>("label4");
        const auto F = PlayerKind::Fake;
        // An empty Caption makes the matching query throw.
        const Caption fails;
        QTest::newRow("all present") << F << Caption("Playing") << Caption("01:07") << Caption("Artist - Song")
                                     << std::string("Playing") << std::string("Position 01:07")
                                     << std::string("Artist - Song");
        // An empty position still gets its prefix, "Position ", with the space kept.
        QTest::newRow("all empty") << F << Caption("") << Caption("") << Caption("") << std::string("")
                                   << std::string("Position ") << std::string("");
        // A failing query leaves its label showing the design caption while the other labels still
        // update.
        QTest::newRow("status fails") << F << fails << Caption("00:01") << Caption("x") << std::string("Status")
                                      << std::string("Position 00:01") << std::string("x");
        QTest::newRow("position fails") << F << Caption("Stopped") << fails << Caption("x")
                                        << std::string("Stopped") << std::string("Position 00:00")
                                        << std::string("x");
        QTest::newRow("no current media") << F << Caption("Ready") << Caption("") << fails << std::string("Ready")
                                          << std::string("Position ") << std::string("Radio Jutrozor");
        // Long text is written whole, not shortened to fit.
        QTest::newRow("text wider than its label, written whole")
            << F << Caption("Reconnecting (server not reachable)...") << Caption("1:02:03")
            << Caption("A very long stream title that cannot fit the label")
            << std::string("Reconnecting (server not reachable)...") << std::string("Position 1:02:03")
            << std::string("A very long stream title that cannot fit the label");
        QTest::newRow("markup shows as text")
            << F << Caption("<i>Playing</i>") << Caption("00:02") << Caption("<b>x</b><img src=\"file:///etc/hostname\">")
            << std::string("<i>Playing</i>") << std::string("Position 00:02")
            << std::string("<b>x</b><img src=\"file:///etc/hostname\">");
        // With no player, every label keeps its design caption, yet the clock still ticks.
        QTest::newRow("player unreachable") << PlayerKind::Unreachable << fails << fails << fails
                                            << std::string("Status") << std::string("Position 00:00")
                                            << std::string("Radio Jutrozor");
    }
    void statusPanel_showsWhatThePlayerReports()
    {
        QFETCH(PlayerKind, kind);
        QFETCH(Caption, status);
        QFETCH(Caption, position);
        QFETCH(Caption, name);
        QWidget *w = openWindow(kind);
        // Answers are changed after Load, before any tick has run.
        if (m_player) {
            m_player->statusText = status;
            m_player->position = position;
            m_player->mediaName = name;
        }
        QVERIFY2(waitForTick(w), "no tick rewrote the clock");
        QVERIFY2(waitForTick(w), "no second tick");
        QTEST(caption(w, "Label1"), "label1");
        QTEST(caption(w, "Label2"), "label2");
        QTEST(caption(w, "Label4"), "label4");
        // Only the "Time " prefix is checked, because the time itself keeps changing.
        QVERIFY(caption(w, "lblTime1").rfind("Time ", 0) == 0);
        QCOMPARE(caption(w, "Label3"), std::string("Name"));
        // Label4's text contains "<b>" exactly when the media name does, so the markup is kept as
        // written.
        QCOMPARE(control<runtime::Label>(w, "Label4")->text().contains("<b>"), name && name->find("<b>") != std::string::npos);
    }

    void clock_isTheTimeOfDayInTheUsersFormat_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("expected");
        QTest::newRow("24-hour afternoon") << QByteArray("de_DE.UTF-8") << 14 << "14:05:09";
        QTest::newRow("24-hour midnight") << QByteArray("de_DE.UTF-8") << 0 << "00:05:09";
        QTest::newRow("12-hour afternoon") << QByteArray("en_US.UTF-8") << 14 << "02:05:09 PM";
        QTest::newRow("12-hour midnight") << QByteArray("en_US.UTF-8") << 0 << "12:05:09 AM";
        QTest::newRow("C locale") << QByteArray("C") << 23 << "23:05:09";
    }
    void clock_isTheTimeOfDayInTheUsersFormat()
    {
        QFETCH(QByteArray, locale);
        QFETCH(int, hour);
        // The locale is passed explicitly here. For example, hour 14 under en_US gives 02:05:09
        // PM, and hour 0 gives 12:05:09 AM.
        const std::string text = runtime::timeText({hour, 5, 9}, locale.constData());
        QTEST(QString::fromStdString(text), "expected");
    }

    void clock_followsTheEnvironmentsLocale()
    {
        // LC_ALL wins over LC_TIME, which wins over LANG, as everywhere on Linux.
        qputenv("LANG", "de_DE.UTF-8");
        qputenv("LC_TIME", "en_US.UTF-8");
        qunsetenv("LC_ALL");
        // LC_TIME en_US outranks LANG de_DE, so the text is in 12-hour form.
        QCOMPARE(QString::fromStdString(runtime::timeText({13, 0, 0})), QString("01:00:00 PM"));
        qputenv("LC_ALL", "de_DE.UTF-8");
        // LC_ALL outranks LC_TIME, so the text is back in 24-hour form.
        QCOMPARE(QString::fromStdString(runtime::timeText({13, 0, 0})), QString("13:00:00"));
        // All three are unset so later slots do not inherit them.
        qunsetenv("LC_ALL");
        qunsetenv("LC_TIME");
        qunsetenv("LANG");
    }

    void internet_reconnectsAndTouchesNothingElse()
    {
        QWidget *w = openWindow();
        // Load's calls are dropped so only the click's calls are compared.
        m_player->calls.clear();
        // The label is pre-set to OFF to show that Internet leaves it alone.
        control<runtime::Label>(w, "lblSound")->setCaption("Sound - OFF");
        // (700,240) lies inside Image1, the Internet button (x 646..790, y 225..271).
        clickAt(w, {700, 240});
        QCOMPARE(m_player->calls, (std::vector<std::string>{"close", "URL=" + kUrl, "play"}));
        QCOMPARE(caption(w, "lblSound"), std::string("Sound - OFF"));
    }

    void sound_togglesByThePlayersMuteSetting_data()
    {
        QTest::addColumn<PlayerKind>("kind");
        QTest::addColumn<bool>("mutedBefore");
        QTest::addColumn<bool>("failRead");
        QTest::addColumn<bool>("failWrite");
        QTest::addColumn<std::vector<std::string>>("labels");
        const auto F = PlayerKind::Fake;
        using L = std::vector<std::string>;
        // From a heard stream, each click flips the label: OFF, ON, OFF.
        QTest::newRow("off then on") << F << false << false << false << L{"Sound - OFF", "Sound - ON", "Sound - OFF"};
        QTest::newRow("muted elsewhere: first click unmutes") << F << true << false << false
                                                              << L{"Sound - ON", "Sound - OFF"};
        // When mute cannot be read, every click mutes, so the label stays OFF.
        QTest::newRow("read fails: mutes every time") << F << false << true << false << L{"Sound - OFF", "Sound - OFF"};
        // A failing write still rewrites the label; muted is not checked then, because the double
        // leaves it unchanged.
        QTest::newRow("write fails: label still written") << F << false << false << true
                                                          << L{"Sound - OFF", "Sound - OFF"};
        // With no player, every click still writes OFF.
        QTest::newRow("player unreachable") << PlayerKind::Unreachable << false << false << false
                                            << L{"Sound - OFF", "Sound - OFF", "Sound - OFF"};
    }
    void sound_togglesByThePlayersMuteSetting()
    {
        QFETCH(PlayerKind, kind);
        QFETCH(bool, mutedBefore);
        QFETCH(bool, failRead);
        QFETCH(bool, failWrite);
        QFETCH(std::vector<std::string>, labels);
        QWidget *w = openWindow(kind);
        if (m_player) {
            m_player->muted = mutedBefore;
            m_player->failMuteRead = failRead;
            m_player->failMuteWrite = failWrite;
        }
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const bool expectMuted = labels[i] == "Sound - OFF";
            // (700,420) lies inside Image2, the Sound button (y 407..453).
            clickAt(w, {700, 420});
            QCOMPARE(caption(w, "lblSound"), labels[i]);
            if (m_player && !failWrite)
                QCOMPARE(m_player->muted, expectMuted);
        }
    }

    // The desktop's media keys: their pause is the Sound button's, and Play
    // leaves a stream that is connecting or playing alone (the player's play
    // does nothing then; Internet's close and reopen would cut it).
    void mediaCommands_pauseIsTheSoundButton_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<std::vector<std::string>>("calls");
        using C = std::vector<std::string>;
        // Each expected list is a mute write, a bare play, or nothing at all.
        const C off{"mute=true"}, on{"mute=false"}, play{"play"}, none;
        QTest::newRow("Pause while heard: Sound off") << "Pause" << false << true << off;
        QTest::newRow("Pause while muted: nothing") << "Pause" << true << true << none;
        QTest::newRow("Pause before the stream plays: nothing") << "Pause" << false << false << none;
        QTest::newRow("PlayPause while heard: Sound off") << "PlayPause" << false << true << off;
        QTest::newRow("PlayPause while muted: Sound on") << "PlayPause" << true << true << on;
        QTest::newRow("PlayPause muted, nothing plays: Sound on only") << "PlayPause" << true << false << on;
        QTest::newRow("PlayPause with nothing playing: play") << "PlayPause" << false << false << play;
        QTest::newRow("Play while muted: Sound on, no reconnect") << "Play" << true << true << on;
        QTest::newRow("Play while heard: play, no close") << "Play" << false << true << play;
        QTest::newRow("Play with nothing playing: play") << "Play" << false << false << play;
    }
    void mediaCommands_pauseIsTheSoundButton()
    {
        QFETCH(QString, command);
        QFETCH(bool, muted);
        QFETCH(bool, playing);
        QFETCH(std::vector<std::string>, calls);
        QWidget *w = openWindow();
        const std::string before = muted ? "Sound - OFF" : "Sound - ON";
        // The label is set to match muted so the window and the double agree before the command.
        control<runtime::Label>(w, "lblSound")->setCaption(before);
        m_player->muted = muted;
        m_player->playing = playing;
        m_player->calls.clear();

        const runtime::MediaCommands &media = m_window->media;
        // Raises the chosen media handler directly, without any key event.
        runtime::raise(command == "Pause" ? media.Pause : command == "Play" ? media.Play : media.PlayPause);

        QCOMPARE(m_player->calls, calls);
        // Only a mute write changes the label: mute=true gives OFF, mute=false gives ON, and play
        // or no call keeps it as set.
        const std::string after = calls == std::vector<std::string>{"mute=true"}    ? "Sound - OFF"
                                  : calls == std::vector<std::string>{"mute=false"} ? "Sound - ON"
                                                                                    : before;
        QCOMPARE(caption(w, "lblSound"), after);
    }

    void sound_doubleClickTogglesOnce()
    {
        QWidget *w = openWindow();
        auto *button = control(w, "Image2");
        // A double-click toggles once: ON becomes OFF and does not come back.
        doubleClick(button, QPoint(20, 20));
        QCOMPARE(caption(w, "lblSound"), std::string("Sound - OFF"));
        QVERIFY(m_player->muted);
    }

    void hover_lightsTheButtonUnderThePointer_data()
    {
        QTest::addColumn<std::vector<QPoint>>("moves");
        QTest::addColumn<QString>("lit");
        using P = std::vector<QPoint>;
        // Window points: bare lies over no control, and b1 to b4 lie inside Image1 to Image4.
        const QPoint bare(300, 300), b1(700, 240), b2(700, 420), b3(700, 470), b4(700, 520);
        QTest::newRow("nothing moved yet") << P{} << "0000";
        QTest::newRow("onto Internet") << P{bare, b1} << "1000";
        QTest::newRow("onto Exit") << P{bare, b4} << "0001";
        QTest::newRow("Exit to Internet") << P{b4, b1} << "1000";
        QTest::newRow("Internet to Sound") << P{b1, b2} << "0100";
        QTest::newRow("Internet to Info") << P{b1, b3} << "0010";
        QTest::newRow("Sound to Exit") << P{b2, b4} << "0001";
        QTest::newRow("button to bare window") << P{b3, bare} << "0000";
        QTest::newRow("Exit to bare window") << P{b4, bare} << "0000";
        // Image2 ends at y 453 and Image3 starts at 454, so the second move crosses from Sound to
        // Info.
        QTest::newRow("edge Sound|Info") << P{QPoint(700, 453), QPoint(700, 454)} << "0010";
        // Image3 ends at y 500 and Image4 starts at 501.
        QTest::newRow("edge Info|Exit") << P{QPoint(700, 500), QPoint(700, 501)} << "0001";
        QTest::newRow("edge Exit|Info") << P{QPoint(700, 501), QPoint(700, 500)} << "0010";
        // (680,325) lies on lblSound; a label does not clear the highlight.
        QTest::newRow("button then label keeps it") << P{b2, QPoint(680, 325)} << "0100";
        QTest::newRow("button then photo keeps it") << P{b4, QPoint(300, 100)} << "0001";
        // (700,300) lies between lblTime1 (ends at 299) and Label2 (starts at 302), over Shape1
        // only, so the window gets the move and clears the highlight.
        QTest::newRow("button then strip between labels") << P{b3, QPoint(700, 300)} << "0000";
        // x 660 is inside Shape1 (from 659) but left of the labels (from 663).
        QTest::newRow("button then panel margin left of labels") << P{b3, QPoint(660, 330)} << "0000";
        // (50,320) lies in the player control's area; that control is not visible, so the move
        // reaches the window.
        QTest::newRow("button then hidden player slot") << P{b1, QPoint(50, 320)} << "0000";
    }
    void hover_lightsTheButtonUnderThePointer()
    {
        QFETCH(std::vector<QPoint>, moves);
        QWidget *w = openWindow();
        for (const QPoint &p : moves)
            moveTo(w, p);
        QTEST(litButtons(w), "lit");
    }

    void hover_clickLeavesTheLitButtonLit()
    {
        QWidget *w = openWindow();
        moveTo(w, {700, 420});
        // (54,13) in Image2 is window point (700,420). The click toggles the sound off and the
        // highlight stays on Sound.
        QTest::mousePress(control(w, "Image2"), Qt::LeftButton, {}, QPoint(54, 13));
        QTest::mouseRelease(control(w, "Image2"), Qt::LeftButton, {}, QPoint(54, 13));
        QCOMPARE(litButtons(w), QString("0100"));
        QCOMPARE(caption(w, "lblSound"), std::string("Sound - OFF"));
    }

    void info_opensOnceAndClosesWithItsButton()
    {
        QWidget *w = openWindow();
        // (700,470) lies inside Image3, the Info button.
        clickAt(w, {700, 470});
        QVERIFY(forms::frmJZ2info.isLoaded());
        QPointer<frmJZ2info> first = &forms::frmJZ2info.get();
        QVERIFY(first->isVisible());
        QCOMPARE(first->windowTitle(), QString("Radio Jutrozor - Info"));
        QCOMPARE(first->size(), QSize(500, 406));
        QCOMPARE(first->maximumSize(), QSize(500, 406));
        QVERIFY(!first->windowIcon().isNull());
        auto *button = control<runtime::CommandButton>(first, "Command1");
        QCOMPARE(button->text(), QString("Izlaz"));
        QCOMPARE(button->geometry(), QRect(386, 367, 100, 25));
        QVERIFY(!button->isDefault() && !button->autoDefault());
        auto *note = control<runtime::Label>(first, "Label7");
        // Counted in UTF-16 units, as QString::size() does.
        QCOMPARE(int(note->text().size()), 135);
        QVERIFY(note->autoFillBackground());
        QVERIFY(note->alignment() & Qt::AlignHCenter);
        QCOMPARE(note->font().pixelSize(), 11);
        QVERIFY(!note->font().bold());
        QCOMPARE(control<runtime::Shape>(first, "Shape1")->geometry(), QRect(5, 139, 490, 213));
        QCOMPARE(control<runtime::Shape>(first, "Shape3")->geometry(), QRect(5, 358, 490, 43));
        QCOMPARE(control<runtime::Line>(first, "Line1")->geometry().topLeft(), QPoint(377, 359));

        // Escape is no cancel button here.
        QTest::keyClick(first, Qt::Key_Escape);
        QVERIFY(forms::frmJZ2info.isLoaded() && first->isVisible());

        // Again: still the one window.
        clickAt(w, {700, 470});
        // A second Info click returns the same window.
        QCOMPARE(&forms::frmJZ2info.get(), first.data());

        // The Izlaz button unloads the window, and the deferred deletes then destroy it.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!forms::frmJZ2info.isLoaded());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());

        // And once more: built afresh.
        clickAt(w, {700, 470});
        QVERIFY(forms::frmJZ2info.isLoaded());
        QVERIFY(forms::frmJZ2info.get().isVisible());
    }

    void pictureWindow_opensOnThePhotoAndClosesOnItsFirstClick()
    {
        QWidget *w = openWindow();
        // Clicks elsewhere never open it.
        for (QPoint p : {QPoint(100, 100), QPoint(300, 300), QPoint(680, 325), QPoint(165, 10)})
            clickAt(w, p);
        QVERIFY(!forms::frmJZ2Slika1.isLoaded());

        // (400,100) lies inside Image6, the photo.
        clickAt(w, {400, 100});
        QVERIFY(forms::frmJZ2Slika1.isLoaded());
        frmJZ2Slika1 &picture = forms::frmJZ2Slika1.get();
        QCOMPARE(picture.size(), QSize(850, 650));
        QVERIFY(picture.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(picture.windowTitle(), QString("Form1"));
        QVERIFY(picture.children().isEmpty() || picture.findChildren<QWidget *>().isEmpty());

        // The first click of a double-click closes it; the second reopens nothing.
        doubleClick(&picture, QPoint(400, 300));
        QVERIFY(!forms::frmJZ2Slika1.isLoaded());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A double-click on the photo opens it with its first click only.
        doubleClick(control(w, "Image6"), QPoint(233, 89));
        QVERIFY(forms::frmJZ2Slika1.isLoaded());
        forms::frmJZ2Slika1.Unload();
    }

    void secondaryWindowsOpen_ticksAndButtonsGoOn()
    {
        QWidget *w = openWindow();
        clickAt(w, {700, 470});
        // With both secondary windows open, the timer must still tick and Sound must still toggle.
        clickAt(w, {400, 100});
        QVERIFY(forms::frmJZ2info.isLoaded() && forms::frmJZ2Slika1.isLoaded());
        QVERIFY(waitForTick(w));
        clickAt(w, {700, 420});
        QCOMPARE(caption(w, "lblSound"), std::string("Sound - OFF"));
    }

    // Last: Exit ends the program for the whole process.
    void exit_closesThePlayerStopsTheJingleAndEnds()
    {
        QWidget *w = openWindow();
        // Info is opened first so that Exit can be seen hiding it too.
        clickAt(w, {700, 470});
        m_player->calls.clear();
        clickAt(w, {700, 520});
        // Exit closes the player and then stops the jingle, with no other calls.
        QCOMPARE(m_player->calls, (std::vector<std::string>{"close", "jingle stop"}));
        QVERIFY(runtime::Application::ended());
        QVERIFY(!w->isVisible());
        QVERIFY(!forms::frmJZ2info.get().isVisible());
        // No further tick after the end.
        const std::string clock = caption(w, "lblTime1");
        // Overwritten and then left for three 100 ms intervals; any tick would have rewritten it.
        control<runtime::Label>(w, "lblTime1")->setCaption("stopped");
        QTest::qWait(300);
        QCOMPARE(caption(w, "lblTime1"), std::string("stopped"));
        Q_UNUSED(clock);
    }
};

int main(int argc, char **argv)
{
    // Set before QApplication is constructed, since the platform plugin is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    runtime::Application::installFontSubstitutes();
    PlayerWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_player_window.moc"
