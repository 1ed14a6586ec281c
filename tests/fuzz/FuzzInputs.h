#pragma once

// How each fuzz target reads its input, in one place: the targets decode it
// here, and the pure tests encode their table rows with it, so that every
// row becomes a seed the fuzzer starts from (tools/fuzz_seeds.sh).

#include "platform/media/RedirectTarget.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

// A byte cursor: a target takes its choices from the front of the input
// and reads the rest as what a station sent. Past the end it reads zeros,
// so every input, even an empty one, is a case.
class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : m_rest(reinterpret_cast<const char *>(data), size) {}

    std::uint8_t byte()
    {
        if (m_rest.empty())
            return 0;
        const auto value = std::uint8_t(m_rest.front());
        m_rest.remove_prefix(1);
        return value;
    }
    std::string_view rest() const { return m_rest; }

private:
    std::string_view m_rest;
};

// titles: [fallback charset][raw bytes]. The list holds the 8-bit code pages
// stations send and two multi-byte ones, whose conversion can fail half way.
inline constexpr std::array<const char *, 8> titleCharsets = {
    "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1252", "ISO-8859-2", "ISO-8859-1", "KOI8-R", "SHIFT_JIS", "GB18030",
};

inline std::string titleInput(std::string_view raw, std::string_view charset)
{
    std::size_t index = 0;
    while (index + 1 < titleCharsets.size() && charset != titleCharsets[index])
        ++index;
    return char(index) + std::string(raw);
}

// head: [redirects followed (low 4 bits) and the station's range (high 4
// bits: 0 none, else LocalRange + 1)][seed of the piece sizes][head bytes].
// The head answers a request for headRequested.
inline constexpr const char *headRequested = "http://127.0.0.1:8000/radio/live";

inline std::optional<media::LocalRange> stationRange(unsigned selector)
{
    selector %= 6;
    if (selector == 0)
        return std::nullopt;
    return media::LocalRange(selector - 1);
}

inline std::string headInput(std::string_view bytes, int redirectsFollowed, std::optional<media::LocalRange> station,
                             std::uint8_t pieceSeed = 0)
{
    const unsigned range = station ? unsigned(*station) + 1 : 0;
    std::string input;
    input += char((redirectsFollowed & 0x0F) | (range << 4));
    input += char(pieceSeed);
    input += bytes;
    return input;
}

// icy: [interval, little-endian][seed of the chunk sizes][stream].
inline std::string icyInput(std::uint16_t interval, std::string_view stream, std::uint8_t chunkSeed = 0)
{
    std::string input;
    input += char(interval & 0xFF);
    input += char(interval >> 8);
    input += char(chunkSeed);
    input += stream;
    return input;
}

// redirects: "STATION\nLOCATION", the address the listener chose and a
// redirect's Location. An input that begins with a NUL byte instead holds
// [NUL][station selector][4 bytes of IPv4][16 bytes of IPv6], addresses the
// target writes in every form a URL can carry them.
inline std::string redirectInput(std::string_view station, std::string_view location)
{
    return std::string(station) + '\n' + std::string(location);
}

// log: the bytes as they are.

// A seed's file name: the row's name made safe for a file, and a hash of
// the input so that rows of one name in two tables stay apart.
inline std::string seedName(std::string_view row, std::string_view input)
{
    std::string name = "table-";
    for (const char c : row.substr(0, 48)) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (safe)
            name += c;
        else if (name.back() != '-')
            name += '-';
    }
    std::uint32_t hash = 2166136261u; // FNV-1a: the same on every run, unlike qHash
    for (const char c : input)
        hash = (hash ^ std::uint8_t(c)) * 16777619u;
    char hex[10];
    std::snprintf(hex, sizeof hex, "-%08x", unsigned(hash));
    return name + hex;
}

} // namespace fuzz
