#include "platform/media/ResponseHead.h"

#include <algorithm>
#include <charconv>

namespace media {

namespace {

// Longer intervals than any station uses; a value beyond this is a lie.
constexpr std::size_t maxIcyInterval = 1 << 20;

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// ASCII only: the C library's tolower() follows the locale, and under a
// Turkish one 'I' is not the lower case of 'i'.
std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// A whole decimal number and nothing else; nullopt otherwise.
std::optional<std::size_t> number(std::string_view text)
{
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::size_t> announcedInterval(const ResponseHead &head)
{
    const std::string value = head.field("icy-metaint");
    if (value.empty())
        return 0;
    const std::optional<std::size_t> interval = number(value);
    if (!interval || *interval == 0 || *interval > maxIcyInterval)
        return std::nullopt;
    return interval;
}

} // namespace

std::string ResponseHead::field(std::string_view name) const
{
    std::string combined;
    for (const auto &[key, value] : fields) {
        if (key != name)
            continue;
        if (!combined.empty())
            combined += ", ";
        combined += value;
    }
    return combined;
}

std::size_t responseHeadEnd(std::string_view bytes, std::size_t from)
{
    // The head ends at a line feed that follows another, with at most a
    // carriage return between them: some SHOUTcast servers end their lines
    // with a bare LF, and a few mix the two.
    for (std::size_t i = bytes.find('\n', from); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
            return i + 2;
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
            return i + 3;
    }
    return std::string_view::npos;
}

std::size_t responseHeadScanned(std::string_view bytes)
{
    // The last two bytes may begin the end of the head.
    return bytes.size() > 2 ? bytes.size() - 2 : 0;
}

std::optional<ResponseHead> parseResponseHead(std::string_view head)
{
    std::size_t lineEnd = head.find('\n');
    const std::string_view statusLine = trimmed(head.substr(0, lineEnd));
    const std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view protocol = statusLine.substr(0, space);
    if (protocol != "ICY" && protocol != "HTTP/1.0" && protocol != "HTTP/1.1")
        return std::nullopt;
    const std::string_view code = statusLine.substr(space + 1, 3);
    const std::optional<std::size_t> status = number(code);
    if (code.size() != 3 || !status || (statusLine.size() > space + 4 && statusLine[space + 4] != ' '))
        return std::nullopt;

    ResponseHead parsed;
    parsed.status = int(*status);
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 1;
        lineEnd = head.find('\n', start);
        const std::string_view raw = head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        const std::string_view line = trimmed(raw);
        if (line.empty())
            continue;
        // A line that begins with a blank continues the one before (obs-fold),
        // and a blank before the colon makes the name ambiguous: servers and
        // proxies disagree on how to read either, which is how one answer is
        // made to say two things. Neither comes from a sound station.
        if (raw.front() == ' ' || raw.front() == '\t')
            return std::nullopt;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        const std::string_view name = line.substr(0, colon);
        if (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')
            return std::nullopt;
        parsed.fields.emplace_back(lowered(name), std::string(trimmed(line.substr(colon + 1))));
    }
    return parsed;
}

bool isPlainStream(const ResponseHead &head)
{
    // Every coding listed must be "identity": "identity, chunked" is chunked.
    const auto identity = [&](std::string_view name) {
        const std::string value = lowered(head.field(name));
        std::string_view rest(value);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view coding = trimmed(rest.substr(0, comma));
            if (!coding.empty() && coding != "identity")
                return false;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return true;
    };
    return head.status == 200 && identity("transfer-encoding") && identity("content-encoding")
           && announcedInterval(head).has_value();
}

std::size_t icyInterval(const ResponseHead &head)
{
    return announcedInterval(head).value_or(0);
}

} // namespace media
