#pragma once

// What the fuzz targets check with. A broken promise traps rather than
// throws or returns: libFuzzer keeps the input that trapped, and the replay
// (ReplayMain.cpp) dies on it, so CTest reports it too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition) ((condition) ? void(0) : fuzz::broken(#condition, __FILE__, __LINE__))

namespace fuzz {

// The file the replay runs, named with a broken promise.
inline const char *replayedInput = nullptr;

[[noreturn]] inline void broken(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: broken: %s%s%s\n", file, line, what, replayedInput ? "\n  input: " : "",
                 replayedInput ? replayedInput : "");
    std::fflush(stderr);
    __builtin_trap();
}

// The code points of strict UTF-8 (no overlong form, no surrogate, nothing
// past U+10FFFF, no cut sequence); nothing for anything else. Written here
// rather than taken from GLib or Qt, which the code under test uses.
inline std::optional<std::u32string> codePoints(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = std::uint8_t(text[i]);
        std::size_t length = 0;
        char32_t c = 0, least = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = std::uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out += c;
        i += length;
    }
    return out;
}

inline std::string utf8Of(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// C0, DEL and C1: what a terminal acts on instead of showing.
inline bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A small generator for chunk and piece sizes: the same seed gives the
// same sizes, so a finding replays.
class Sizes
{
public:
    Sizes(std::uint32_t seed, std::size_t largest) : m_state(seed * 2654435761u + 1), m_largest(largest ? largest : 1) {}
    std::size_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return 1 + m_state % m_largest;
    }

private:
    std::uint32_t m_state;
    std::size_t m_largest;
};

} // namespace fuzz
