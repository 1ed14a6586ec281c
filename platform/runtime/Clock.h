#pragma once

#include <string>

namespace runtime {

struct TimeOfDay
{
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The current local time of day, without a date.
TimeOfDay Time();

// A time of day as text in the user's regional time format: the C library's
// time representation (%X) of the locale that LC_ALL, LC_TIME and LANG select,
// as every program on a Linux desktop resolves them. `localeName` overrides
// that choice ("" is the user's own).
std::string timeText(const TimeOfDay &time, const char *localeName = "");

} // namespace runtime
