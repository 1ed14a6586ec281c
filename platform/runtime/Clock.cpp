#include "platform/runtime/Clock.h"

#include "platform/Error.h"

#include <clocale>
#include <ctime>
#include <locale.h>

namespace runtime {

namespace {

// newlocale/uselocale keep the choice to this thread and this call; the
// process-wide locale stays the toolkit's.
class ScopedLocale
{
public:
    explicit ScopedLocale(const char *name)
        : m_locale(newlocale(LC_TIME_MASK, name, static_cast<locale_t>(nullptr)))
    {
        if (!m_locale)
            m_locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
        if (!m_locale)
            throw platform::Error("No locale for the time format");
        m_previous = uselocale(m_locale);
    }
    ~ScopedLocale()
    {
        uselocale(m_previous);
        freelocale(m_locale);
    }
    ScopedLocale(const ScopedLocale &) = delete;
    ScopedLocale &operator=(const ScopedLocale &) = delete;

private:
    locale_t m_locale = nullptr;
    locale_t m_previous = nullptr;
};

} // namespace

TimeOfDay Time()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        throw platform::Error("The clock cannot be read");
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

std::string timeText(const TimeOfDay &time, const char *localeName)
{
    std::tm tm{};
    tm.tm_hour = time.hour;
    tm.tm_min = time.minute;
    tm.tm_sec = time.second;
    // A valid date keeps %X implementations that look at it quiet; it is
    // never part of the text.
    tm.tm_year = 100;
    tm.tm_mday = 1;

    ScopedLocale scoped(localeName);
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%X", &tm);
    if (length == 0)
        throw platform::Error("The time cannot be written as text");
    return std::string(buffer, length);
}

} // namespace runtime
