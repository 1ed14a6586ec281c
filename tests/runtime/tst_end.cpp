// Ending the program: no handler runs after it, not a tick and not Unload.

#include "platform/runtime/Application.h"
#include "platform/runtime/Form.h"
#include "platform/runtime/FormSlot.h"
#include "platform/runtime/Timer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

int ticksAfterEnd = 0;
int unloads = 0;
bool ended = false;

class EndingWindow : public runtime::Form
{
public:
    EndingWindow()
    {
        resize(100, 100);
        timer = new runtime::Timer(this);
        finishBuilding();
        Load = [this] {
            timer->setInterval(10);
        };
        Unload = [](int &) { ++unloads; };
        timer->TimerEvent = [this] {
            if (ended) {
                ++ticksAfterEnd;
                return;
            }
            if (++ticks == 5) {
                ended = true;
                runtime::Application::End();
            }
        };
    }
    runtime::Timer *timer;
    int ticks = 0;
};

runtime::FormObject<EndingWindow> window;

} // namespace

int main()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The real run: the loop must stop by itself once the fifth tick ends the
    // program; a watchdog fails the test if it does not.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::fprintf(stderr, "FAIL: the event loop did not stop after End\n");
        std::_Exit(1);
    }).detach();
    const int status = runtime::Application::run(window);
    if (status != 0 || !ended) {
        std::fprintf(stderr, "FAIL: run returned %d, ended=%d\n", status, int(ended));
        return 1;
    }
    if (ticksAfterEnd != 0 || unloads != 0) {
        std::fprintf(stderr, "FAIL: after End %d ticks and %d Unload events ran\n", ticksAfterEnd, unloads);
        return 1;
    }
    std::printf("PASS: End stopped ticks and raised no Unload\n");
    return 0;
}
