#pragma once

#include "fuzz/FuzzCheck.h"
#include "platform/media/MediaLog.h"

#include <string_view>

namespace fuzz {

// What media::loggable() promises for any bytes: UTF-8 with no control
// character left, and, for bytes that were UTF-8 already, the same text
// with each control written out as \xNN and nothing else changed.
inline void checkLoggable(std::string_view outside)
{
    const QByteArray logged = media::loggable(outside).toUtf8();
    const std::optional<std::u32string> shown = codePoints(std::string_view(logged.constData(), std::size_t(logged.size())));
    FUZZ_CHECK(shown.has_value());
    for (const char32_t c : *shown)
        FUZZ_CHECK(!isControl(c));
    if (const std::optional<std::u32string> original = codePoints(outside)) {
        // Qt reads a byte order mark that begins the bytes as a mark, not
        // as text: the log loses nothing a reader sees.
        std::u32string_view text = *original;
        if (!text.empty() && text.front() == 0xFEFF)
            text.remove_prefix(1);
        std::string expected;
        for (const char32_t c : text) {
            if (isControl(c)) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(c));
                expected += escape;
            } else {
                expected += utf8Of(c);
            }
        }
        FUZZ_CHECK(logged.toStdString() == expected);
    }
}

} // namespace fuzz
