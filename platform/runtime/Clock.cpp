#include "platform/runtime/Clock.h"

#include "platform/Error.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <locale.h>

namespace runtime {

namespace {

// The locale the C library takes for LC_TIME when asked for "": the first of
// LC_ALL, LC_TIME and LANG that is set and not empty, else "C".
std::string resolvedLocaleName(const char *localeName)
{
    if (localeName && *localeName)
        return localeName;
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return "C";
}

// The time format of one locale, loaded once for as long as that locale is
// the one asked for: newlocale looks the name up in the locale archive, which
// the status panel's clock would otherwise do ten times a second. One per
// thread, so that no lock is needed.
class TimeLocale
{
public:
    locale_t get(const std::string &name)
    {
        if (!m_locale || name != m_name) {
            locale_t loaded = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
            if (!loaded)
                loaded = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
            if (!loaded)
                throw platform::Error("No locale for the time format");
            release();
            m_locale = loaded;
            m_name = name;
        }
        return m_locale;
    }
    ~TimeLocale() { release(); }

private:
    void release()
    {
        if (m_locale)
            freelocale(m_locale);
        m_locale = nullptr;
    }

    std::string m_name;
    locale_t m_locale = nullptr;
};

// uselocale keeps the choice to this thread and this call; the process-wide
// locale stays the toolkit's.
class ScopedLocale
{
public:
    explicit ScopedLocale(locale_t locale) : m_previous(uselocale(locale)) {}
    ~ScopedLocale() { uselocale(m_previous); }
    ScopedLocale(const ScopedLocale &) = delete;
    ScopedLocale &operator=(const ScopedLocale &) = delete;

private:
    locale_t m_previous = nullptr;
};

bool operator==(const TimeOfDay &a, const TimeOfDay &b)
{
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

} // namespace

// The clock is read ten times a second and changes once: the conversion is
// made once per second.
TimeOfDay Time()
{
    thread_local std::time_t lastRead = -1;
    thread_local TimeOfDay lastTime;
    const std::time_t now = std::time(nullptr);
    if (now == lastRead)
        return lastTime;
    std::tm local{};
    if (!localtime_r(&now, &local))
        throw platform::Error("The clock cannot be read");
    lastTime = {local.tm_hour, local.tm_min, local.tm_sec};
    lastRead = now;
    return lastTime;
}

std::string timeText(const TimeOfDay &time, const char *localeName)
{
    // The same time in the same locale is the same text; the status panel
    // asks for it ten times a second.
    thread_local std::string lastLocale;
    thread_local TimeOfDay lastTime;
    thread_local std::string lastText;
    std::string name = resolvedLocaleName(localeName);
    if (!lastText.empty() && time == lastTime && name == lastLocale)
        return lastText;

    std::tm tm{};
    tm.tm_hour = time.hour;
    tm.tm_min = time.minute;
    tm.tm_sec = time.second;
    // A valid date keeps %X implementations that look at it quiet; it is
    // never part of the text.
    tm.tm_year = 100;
    tm.tm_mday = 1;

    thread_local TimeLocale locale;
    ScopedLocale scoped(locale.get(name));
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%X", &tm);
    if (length == 0)
        throw platform::Error("The time cannot be written as text");
    lastText.assign(buffer, length);
    lastTime = time;
    lastLocale = std::move(name);
    return lastText;
}

} // namespace runtime
