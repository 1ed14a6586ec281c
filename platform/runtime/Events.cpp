/*
 * Runs the program's event handlers: each raise overload skips an empty handler, then hands the
 * call to guarded, which does nothing once Application has ended and turns a std::exception into a
 * warning.
 */
#include "platform/runtime/Events.h"

#include "platform/runtime/Application.h"

#include "platform/runtime/Logging.h"

#include <exception>

// By default this category logs only warnings and worse.
Q_LOGGING_CATEGORY(lcRuntime, "rj.runtime", QtWarningMsg)

namespace runtime {

namespace {

template<class Call>
void guarded(Call &&call)
{
    if (hasEnded())
        return;
    try {
        call();
    } catch (const std::exception &error) {
        qCWarning(lcRuntime, "error left a handler: %s", error.what());
    }
}

} // namespace

bool hasEnded()
{
    return Application::ended();
}

void raise(const Event &handler)
{
    if (handler)
        guarded([&] { handler(); });
}

void raise(const MouseEvent &handler, const MouseArgs &args)
{
    if (handler)
        guarded([&] { handler(args); });
}

void raise(const UnloadEvent &handler, int &cancel)
{
    if (handler)
        guarded([&] { handler(cancel); });
}

} // namespace runtime
