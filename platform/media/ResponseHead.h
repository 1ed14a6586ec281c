#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media {

// The head of a station's answer (HTTP/1.x, or SHOUTcast's "ICY 200 OK"), as
// much of it as starting a stream needs. Pure: read from bytes that arrived.
struct ResponseHead
{
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields; // names in ASCII lower case, trimmed values

    // Every field of that (lower-case) name, joined with ", " as HTTP
    // combines a repeated field; empty when there is none.
    std::string field(std::string_view name) const;
};

// Where the head in `bytes` ends (just past its first empty line, whether
// its lines end in CRLF or a bare LF), or npos while it has not ended yet.
// Only `bytes` from `from` on are looked at for the end, so a reader that
// calls this as bytes arrive passes where it stopped looking the last time
// (responseHeadScanned()) and never scans the same bytes twice.
std::size_t responseHeadEnd(std::string_view bytes, std::size_t from = 0);
std::size_t responseHeadScanned(std::string_view bytes);

// Nothing unless the first line is a status line of HTTP/1.x or ICY, and
// nothing for a head with a folded line or a blank before a field's colon.
std::optional<ResponseHead> parseResponseHead(std::string_view head);

// The body can go to the decoder as it comes: a 200 whose body is neither
// chunked nor compressed, with an ICY metadata interval that is absent or
// sane. Anything else is left to the full HTTP client.
bool isPlainStream(const ResponseHead &head);

// The ICY metadata interval in bytes; 0 when the station sends no metadata.
// Only meaningful for a head that isPlainStream.
std::size_t icyInterval(const ResponseHead &head);

} // namespace media
