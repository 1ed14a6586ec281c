#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace media {

// Turns the bytes a station sends as a title or name into UTF-8 text.
// Valid UTF-8 is kept, and so is UTF-8 cut inside its last character or with
// one stray byte (without the bad bytes); anything else is read in
// `fallbackCharset` (many stations send their local 8-bit code page). The
// text is made one line: line breaks and tabs become spaces, other control
// characters and invisible formatting ones (bidirectional controls,
// zero-width characters, the byte order mark) are dropped, surrounding
// blanks trimmed; at most maxTitleChars characters are kept (a broken stream
// can send a 4 KB title), and a cut title does not end in a blank.
constexpr std::size_t maxTitleChars = 256;
std::string titleText(std::string_view raw, const char *fallbackCharset);

// Like titleText, for a station name taken from an HTTP header. libsoup 3
// has already replaced the bytes of a non-UTF-8 header with U+FFFD, so the
// name cannot be recovered: it is left out (empty) rather than shown broken.
std::string stationNameText(std::string_view raw, const char *fallbackCharset);

// The StreamTitle value of one ICY metadata block ("StreamTitle='...';..."),
// or nothing when the block has none. The value may itself contain quotes;
// the name counts only where a field begins.
std::optional<std::string> streamTitleOf(std::string_view metadata);

} // namespace media
