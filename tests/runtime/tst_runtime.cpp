// The window and control runtime: event routing, timers, window lifetime and
// the continue-on-error rule, on real Qt widgets (offscreen platform).

#include "platform/runtime/Application.h"
#include "platform/Error.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Form.h"
#include "platform/runtime/FormSlot.h"
#include "platform/runtime/Image.h"
#include "platform/runtime/Label.h"
#include "platform/runtime/ResumeNext.h"
#include "platform/runtime/Shape.h"
#include "platform/runtime/Timer.h"
#include "support/MouseActions.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <string>
#include <vector>

namespace {

// A small window: a label over a shape, a picture control with and without a
// picture, and a timer, with every event recorded by receiver.
class ProbeWindow : public runtime::Form
{
public:
    // Every control is created and placed and finishBuilding() is called before any handler is
    // assigned. The shape at (16,16,110,60) surrounds the label at (20,20,100,15). That leaves
    // strips, such as x 18 or y 50, that are over the shape but not the label, and the routing
    // tests aim at them.
    ProbeWindow()
    {
        resize(300, 200);
        label = new runtime::Label(this);
        label->setGeometry(20, 20, 100, 15);
        label->setCaption("caption");
        shape = new runtime::Shape(this);
        shape->setGeometry(16, 16, 110, 60);
        shape->setFillColor(QColor(213, 200, 147));
        picture = new runtime::Image(this);
        picture->setGeometry(150, 20, 40, 40);
        // A filled 40x40 pixmap gives picture a non-null picture, while empty never gets one. The
        // tests compare the same control type with and without a picture this way.
        QPixmap pixmap(40, 40);
        pixmap.fill(Qt::red);
        picture->setPicture(pixmap);
        empty = new runtime::Image(this);
        empty->setGeometry(150, 100, 40, 40);
        timer = new runtime::Timer(this);
        finishBuilding();

        // Counts constructor runs, not Load events, so comparing it around Show() tells whether
        // another window was built.
        ++loads;
        // Each handler appends a fixed tag to log, and tests count tags to learn which receiver
        // got an event. The label has no MouseMove handler and empty has no handler at all; the
        // move tests depend on both gaps.
        Load = [this] { log.push_back("Load"); };
        Unload = [this](int &) { log.push_back("Unload"); };
        mouse.MouseMove = [this](const runtime::MouseArgs &) { log.push_back("Form_MouseMove"); };
        mouse.Click = [this] { log.push_back("Form_Click"); };
        label->mouse.Click = [this] { log.push_back("label_Click"); };
        picture->mouse.Click = [this] { log.push_back("picture_Click"); };
        picture->mouse.MouseMove = [this](const runtime::MouseArgs &) { log.push_back("picture_MouseMove"); };
        timer->TimerEvent = [this] { log.push_back("Timer"); };
    }
    // loads and destroyed are static so that they outlive each window that Unload deletes.
    ~ProbeWindow() override { ++destroyed; }

    runtime::Label *label;
    runtime::Shape *shape;
    runtime::Image *picture;
    runtime::Image *empty;
    runtime::Timer *timer;
    // Belongs to one window and dies with it, so unload tests read it before the deferred deletes
    // are delivered.
    std::vector<std::string> log;
    static inline int loads = 0;
    static inline int destroyed = 0;
};

// The one instance every slot uses. init() shows it, building it afresh after cleanup() has
// unloaded it, so each slot starts from a newly built window.
runtime::FormObject<ProbeWindow> probe;

// Counts only exact matches of what; an empty log gives 0.
int count(const std::vector<std::string> &log, const std::string &what)
{
    return int(std::count(log.begin(), log.end(), what));
}

// Counts the paint events one widget receives.
class PaintCounter : public QObject
{
public:
    // Counting starts at construction, so paints from before it are not counted.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes every event, paints included, on to the widget unchanged.
        return false;
    }
};

// Repaints the probe's picture and waits for it: whatever else of the window
// was waiting to be painted is painted in the same pass.
bool repaintPassDone(ProbeWindow &window)
{
    // Counts paints on the picture only while this call runs. The wait gives up after 2000 ms and
    // returns false, which the callers turn into a failure message.
    PaintCounter picture(window.picture);
    window.picture->update();
    return QTest::qWaitFor([&] { return picture.paints > 0; }, 2000);
}

// Compares hour, minute and second against localtime_r's local breakdown of at; the date plays no
// part.
bool sameTime(const runtime::TimeOfDay &time, std::time_t at)
{
    std::tm local{};
    localtime_r(&at, &local);
    return time.hour == local.tm_hour && time.minute == local.tm_min && time.second == local.tm_sec;
}

} // namespace

class RuntimeTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Waiting for exposure before clearing the log drops the load-time entries such as "Load",
        // so each slot sees only its own events.
        probe.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&probe.get()));
        probe->log.clear();
    }
    void cleanup()
    {
        // Guarded because some slots unload or close the window themselves.
        if (probe.isLoaded())
            probe.Unload();
        // Delivers the pending deferred deletes now, so the unloaded window is destroyed before
        // the next init() builds another.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void mouseMove_goesToTheReceiverUnderThePointer_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QString>("expected");
        // Points are in window coordinates. (250,180) lies outside every control. (18,50) lies
        // inside the shape (x 16..125, y 16..75) but beside and below the label, and the window
        // gets it because the shape is passed over. (160,30) lies inside the picture (x 150..189,
        // y 20..59).
        QTest::newRow("bare window") << QPoint(250, 180) << "Form_MouseMove";
        QTest::newRow("shape strip beside the label") << QPoint(18, 50) << "Form_MouseMove";
        QTest::newRow("picture control") << QPoint(160, 30) << "picture_MouseMove";
        // Receivers without a handler drop the move instead of passing it on.
        QTest::newRow("label") << QPoint(30, 25) << "";
        // (160,110) lies inside empty (x 150..189, y 100..139), which has neither a picture nor a
        // handler.
        QTest::newRow("picture control without a picture") << QPoint(160, 110) << "";
    }
    void mouseMove_goesToTheReceiverUnderThePointer()
    {
        QFETCH(QPoint, at);
        QFETCH(QString, expected);
        // moveTo sends the move straight to the child that childAt finds, so this checks what each
        // receiver does with it.
        testing_mouse::moveTo(&probe.get(), at);
        const auto &log = probe->log;
        if (expected.isEmpty()) {
            // The second argument puts the first unexpected entry into the failure message.
            QVERIFY2(log.empty(), log.empty() ? "" : log.front().c_str());
        } else {
            // Exactly one entry: a move handled by its receiver must not also reach the window.
            QCOMPARE(int(log.size()), 1);
            QCOMPARE(QString::fromStdString(log.front()), expected);
        }
    }

    void click_isPressAndReleaseOverTheReceiver()
    {
        // Points are local to the 40x40 picture, so (60,60) below is outside it.
        QTest::mouseClick(probe->picture, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(count(probe->log, "picture_Click"), 1);

        // Released outside: no click.
        QTest::mousePress(probe->picture, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(probe->picture, Qt::LeftButton, {}, QPoint(60, 60));
        QCOMPARE(count(probe->log, "picture_Click"), 1);

        // The right button does not click.
        QTest::mouseClick(probe->picture, Qt::RightButton, {}, QPoint(5, 5));
        QCOMPARE(count(probe->log, "picture_Click"), 1);

        // A click over the shape reaches the window, not the shape.
        QTest::mouseClick(&probe.get(), Qt::LeftButton, {}, QPoint(18, 50));
        // (18,50) is sent to the window itself; the shape there raises nothing, so exactly one
        // Form_Click arrives.
        QCOMPARE(count(probe->log, "Form_Click"), 1);
    }

    void doubleClick_isOneClickNeverTwo()
    {
        // The double-click sequence holds two press/release pairs, yet only one click may be
        // counted, for a picture and a label alike.
        testing_mouse::doubleClick(probe->picture, QPoint(5, 5));
        QCOMPARE(count(probe->log, "picture_Click"), 1);
        testing_mouse::doubleClick(probe->label, QPoint(5, 5));
        QCOMPARE(count(probe->log, "label_Click"), 1);
    }

    void labels_showMarkupAsPlainText()
    {
        // Markup including an image tag must be stored unchanged and shown as literal text.
        const std::string title = "<b>x</b><img src=\"file:///etc/hostname\">";
        probe->label->setCaption(title);
        QCOMPARE(probe->label->caption(), title);
        // PlainText rather than Qt's automatic detection keeps QLabel from treating the caption as
        // rich text.
        QCOMPARE(probe->label->textFormat(), Qt::PlainText);
    }

    // Steps taken before the caption: "caption:X" goes through setCaption,
    // "text:X" through QLabel's own setText, as the design's text does.
    void labels_repaintForACaptionTheyDoNotShowOnly_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("repainted");
        // The label starts out showing "caption", so setting it again is the case with no repaint.
        QTest::newRow("the caption it shows") << QStringList{} << "caption" << false;
        QTest::newRow("another caption") << QStringList{} << "changed" << true;
        // After "changed" is shown, going back to "caption" must repaint. The comparison is with
        // what is shown, not with any earlier caption.
        QTest::newRow("the caption before the last") << QStringList{"caption:changed"} << "caption" << true;
        // setText changes what is shown without setCaption, so the repeated caption no longer
        // matches the screen and must repaint.
        QTest::newRow("its last caption after a text set another way")
            << QStringList{"text:other"} << "caption" << true;
        QTest::newRow("a non-ASCII caption it shows")
            << QStringList{"caption:Glazbena \u017eelja"} << "Glazbena \u017eelja" << false;
        // Differs from the row above in one non-ASCII letter only, so the comparison must keep
        // that letter apart rather than lose it in a conversion.
        QTest::newRow("a non-ASCII caption one letter apart")
            << QStringList{"caption:Glazbena \u017eelja"} << "Glazbena \u017delja" << true;
    }
    void labels_repaintForACaptionTheyDoNotShowOnly()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, caption);
        QFETCH(bool, repainted);
        auto *label = probe->label;
        for (const QString &step : before) {
            // section(':', 1) keeps everything after the first colon, later colons included.
            const QString value = step.section(QLatin1Char(':'), 1);
            if (step.startsWith(QLatin1String("caption:")))
                label->setCaption(value.toStdString());
            else
                label->setText(value);
        }
        // Lets the paints queued by the steps finish first, so they are not counted against the
        // caption.
        QVERIFY2(repaintPassDone(probe.get()), "the window did not repaint before the caption");

        // Installed only now, so it sees just the paints that follow setCaption.
        PaintCounter paints(label);
        label->setCaption(caption.toStdString());
        // A repaint caused by setCaption, if any, lands in this second pass.
        QVERIFY2(repaintPassDone(probe.get()), "the window did not repaint after the caption");
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->caption(), caption.toStdString());
        // Compares "painted at least once" with the row's expectation.
        QCOMPARE(paints.paints > 0, repainted);
    }

    void clock_readsTheLocalTimeOfDayAsItMovesOn()
    {
        // Read as the status panel reads it, many times within each second.
        const runtime::TimeOfDay first = runtime::Time();
        // Waits up to 2.5 s for the second to change, so the reads below come right after a second
        // boundary.
        QVERIFY2(QTest::qWaitFor([&] { return runtime::Time().second != first.second; }, 2500),
                 "the clock did not move on to the next second");
        // Brackets the read between two time() calls; the second may roll over between them, so
        // matching either one passes.
        const std::time_t before = std::time(nullptr);
        const runtime::TimeOfDay now = runtime::Time();
        const std::time_t after = std::time(nullptr);
        QVERIFY2(sameTime(now, before) || sameTime(now, after), "the clock is not the local time of day");
    }

    void timer_ticksOnlyWithAnIntervalWhileEnabled()
    {
        auto *timer = probe->timer;
        // A new timer has interval 0, and at 0 it does not tick even while enabled.
        QCOMPARE(timer->interval(), 0);
        timer->setEnabled(true);
        QTest::qWait(250);
        QCOMPARE(count(probe->log, "Timer"), 0);

        timer->setInterval(20);
        // At 20 ms, three ticks should come well within the 2 s limit.
        QTRY_VERIFY_WITH_TIMEOUT(count(probe->log, "Timer") >= 3, 2000);

        timer->setEnabled(false);
        // Gives a tick that was already due 30 ms to arrive, so only ticks after that count as a
        // failure.
        QTest::qWait(30);
        const int stopped = count(probe->log, "Timer");
        QTest::qWait(150);
        QCOMPARE(count(probe->log, "Timer"), stopped);

        // A negative interval throws platform::Error.
        QVERIFY_THROWS_EXCEPTION(platform::Error, timer->setInterval(-1));
    }

    void show_loadsOnceAndBringsAnOpenWindowToTheFront()
    {
        ProbeWindow *first = &probe.get();
        const int loads = ProbeWindow::loads;
        // Two further Show() calls on a loaded window must keep the same instance and leave loads
        // unchanged.
        probe.Show();
        probe.Show();
        QCOMPARE(&probe.get(), first);
        QCOMPARE(ProbeWindow::loads, loads);
        QVERIFY(first->isVisible());
    }

    void unload_destroysAndTheNextShowBuildsAfresh()
    {
        // QPointer turns null once the window is deleted, which lets the slot watch the deferred
        // deletion.
        QPointer<ProbeWindow> first = &probe.get();
        first->label->setCaption("changed");
        probe.Unload();
        QCOMPARE(count(first->log, "Unload"), 1);
        QVERIFY(!probe.isLoaded());
        // Unload hides the window at once; the object lives on until the deferred deletes are
        // delivered on the next line.
        QVERIFY(!first->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());

        probe.Show();
        // The design caption, not "changed", shows that nothing carried over from the old window.
        QCOMPARE(probe->label->caption(), std::string("caption"));
        // This log is the new window's, so it holds exactly its own Load.
        QCOMPARE(count(probe->log, "Load"), 1);
        QVERIFY(probe->isVisible());
    }

    void closedFromOutside_raisesUnloadAndDestroys()
    {
        QPointer<ProbeWindow> window = &probe.get();
        // The log stays readable after close() because the deletion waits for sendPostedEvents.
        std::vector<std::string> *log = &window->log;
        // Closing the Qt window directly, not through Unload, must still raise Unload and leave
        // the form unloaded.
        window->close();
        QCOMPARE(count(*log, "Unload"), 1);
        QVERIFY(!probe.isLoaded());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
    }

    void resumeNext_abandonsAFailingStepAndGoesOn()
    {
        runtime::ResumeNext on;
        std::vector<int> ran;
        // Each step runs in turn. A platform::Error ends only the step that throws it, so 2 is
        // never pushed while 3 is.
        on.step([&] { ran.push_back(1); });
        on.step([&] {
            throw platform::Error("fails");
            ran.push_back(2);
        });
        on.step([&] { ran.push_back(3); });
        QCOMPARE(ran, (std::vector<int>{1, 3}));

        // A failed if-test takes the then-branch; a good one answers truly.
        QVERIFY(on.test([]() -> bool { throw platform::Error("unreachable"); }));
        // A test that returns normally answers with its own value, false as well as true.
        QVERIFY(!on.test([] { return false; }));
        QVERIFY(on.test([] { return true; }));
    }

    void picturesPassByReference()
    {
        // Equal cacheKeys after setPicture show that both controls hold one shared pixmap rather
        // than a converted copy.
        const QPixmap &source = probe->picture->picture();
        probe->empty->setPicture(source);
        QCOMPARE(probe->empty->picture().cacheKey(), source.cacheKey());
    }
};

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which is when the platform plugin is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    runtime::Application::installFontSubstitutes();
    RuntimeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runtime.moc"
