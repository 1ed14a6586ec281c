// Plays one address with the media engine and prints what a listener would
// read, twice a second: for benchmarks and for trying the engine by hand.
//
//   rj_media_probe URL [--seconds N] [--discard] [--volume 0-100]
#include "platform/media/StationRequest.h"
#include "platform/media/GstMediaPlayer.h"
#include "platform/Error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    std::string url;
    int seconds = 0;
    int volume = 50;
    media::GstMediaPlayer::Options options;
    // Flags that take a value are read only when another argument follows them. Unknown flags are
    // skipped, and only the first non-dash argument becomes the URL. atoi gives 0 for non-numeric
    // text, so a bad --seconds means the probe runs with no time limit.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--volume") && i + 1 < argc)
            volume = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--discard"))
            options.output = media::GstMediaPlayer::AudioOutput::Discard;
        else if (url.empty() && argv[i][0] != '-')
            url = argv[i];
    }
    if (url.empty()) {
        std::fprintf(stderr, "usage: %s URL [--seconds N] [--discard] [--volume N]\n", argv[0]);
        return 2;
    }
    // As the program does: the request goes out before anything else loads.
    media::sendFirstRequest(url);

    QCoreApplication app(argc, argv);
    media::GstMediaPlayer player(options);
    player.setVolume(volume);
    player.setURL(url);
    player.play();

    // The clock and lastTick measure how late each 100 ms tick arrives, so worstGap records the
    // longest stall of the event loop while the engine plays; for example, a tick arriving 350 ms
    // after the previous one raises it to 350.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, worstGap = 0;
    QTimer tick;
    tick.setInterval(100);
    int count = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worstGap = std::max(worstGap, now - lastTick);
        lastTick = now;
        // Only every fifth tick prints, so 5 × 100 ms gives two lines a second, while the gap is
        // still measured on every tick.
        if (++count % 5)
            return;
        std::string name;
        try {
            name = player.currentMediaName();
        } catch (const platform::Error &) {
            name = "<none>";
        }
        const media::GstMediaPlayer::Margin margin = player.margin();
        std::printf("%7.1f  %-40s  %-9s  %s  (worst tick gap %lld ms; queued %lld + %lld ms in the output at tempo "
                    "%.2f)\n",
                    now / 1000.0, player.status().c_str(), player.currentPositionString().c_str(), name.c_str(),
                    static_cast<long long>(worstGap), static_cast<long long>(margin.queued.count()),
                    static_cast<long long>(margin.inOutput.count()), margin.tempo);
        // Flushing after each line lets the output be read while the probe runs, even when stdout
        // is a pipe.
        std::fflush(stdout);
    });
    tick.start();
    // The player is closed before the event loop quits.
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, [&] {
            player.close();
            app.quit();
        });
    return app.exec();
}
