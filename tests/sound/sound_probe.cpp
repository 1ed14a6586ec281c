// Drives the sound module the way the player window does, from a script of
// steps on the command line, with a running Qt event loop:
//   play:<id>   PlayResourceSound(id)
//   stop        StopResourceSound()
//   wait:<ms>   let the event loop run
// Each step is reported on stdout as "<ms since start> <step> ok" or
// "<ms> <step> error: <message>"; errors are caught here, as the caller's
// continue-on-error rule would.

#include "platform/Error.h"
#include "sound/modRadiJutrozor2.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {

void report(const QElapsedTimer &clock, const QString &step, const QString &result)
{
    std::printf("%lld %s %s\n", static_cast<long long>(clock.elapsed()), qPrintable(step),
                qPrintable(result));
    std::fflush(stdout);
}

void runFrom(QStringList steps, const QElapsedTimer &clock)
{
    while (!steps.isEmpty()) {
        const QString step = steps.takeFirst();
        if (step.startsWith(QLatin1String("wait:"))) {
            QTimer::singleShot(step.mid(5).toInt(), [steps, &clock] { runFrom(steps, clock); });
            return;
        }
        try {
            if (step.startsWith(QLatin1String("play:")))
                PlayResourceSound(static_cast<std::int16_t>(step.mid(5).toInt()));
            else if (step == QLatin1String("stop"))
                StopResourceSound();
            else
                throw platform::Error("unknown step");
            report(clock, step, QStringLiteral("ok"));
        } catch (const platform::Error &e) {
            report(clock, step, QStringLiteral("error: ") + QString::fromUtf8(e.what()));
        }
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();
    QStringList steps = app.arguments().mid(1);
    QTimer::singleShot(0, [steps, &clock] { runFrom(steps, clock); });
    return app.exec();
}
