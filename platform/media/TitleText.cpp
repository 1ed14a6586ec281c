#include "platform/media/TitleText.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <string>

namespace media {

namespace {

struct GFree
{
    void operator()(gchar *memory) const { g_free(memory); }
};

std::string converted(std::string_view raw, const char *charset)
{
    gsize written = 0;
    std::unique_ptr<gchar, GFree> text(
        g_convert(raw.data(), gssize(raw.size()), "UTF-8", charset, nullptr, &written, nullptr));
    if (!text)
        return {};
    return std::string(text.get(), written);
}

bool isInvisibleFormat(gunichar c)
{
    // Bidirectional marks (the Arabic letter mark among them), embeddings, overrides and isolates would reorder
    // the rest of a label; zero-width spaces and joiners, the word joiner,
    // invisible operators and the byte order mark show nothing, so a title
    // made of them looks empty, or like another one, while it is not.
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064)
           || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::string cleaned(const std::string &text)
{
    // A label has one line: line breaks, tabs and the Unicode line and
    // paragraph separators become a space; other controls (C1 ones come from
    // a Latin-1 reading of a hole in a code page) and invisible formatting
    // characters are dropped.
    std::string out;
    out.reserve(text.size());
    for (const char *p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) {
            if (out.empty() || out.back() != ' ')
                out += ' ';
        }
        else if (!g_unichar_iscntrl(c) && !isInvisibleFormat(c))
            out.append(p, std::size_t(g_utf8_next_char(p) - p));
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (g_utf8_strlen(out.data(), gssize(out.size())) > glong(maxTitleChars)) {
        const char *end = g_utf8_offset_to_pointer(out.data(), glong(maxTitleChars));
        out.resize(std::size_t(end - out.data()));
        // The cut may fall just after a word.
        out.erase(out.find_last_not_of(' ') + 1);
    }
    return out;
}

// UTF-8 that a station damaged a little: cut inside its last character (a
// field truncated to a byte count), or with one stray byte. Its valid
// characters are kept and the bad bytes dropped; read in a code page instead,
// every other character of it would turn into two wrong ones. Code-page
// text can hold a valid UTF-8 sequence by chance, though: in Windows-1250
// "É’" is C9 92, which UTF-8 reads as one letter. So it counts as UTF-8 only
// when its multi-byte characters outnumber the bytes it cannot read; text
// with none at all is not UTF-8, damaged or not.
std::optional<std::string> damagedUtf8(std::string_view raw)
{
    std::string kept;
    int multiByte = 0, stray = 0;
    for (std::size_t i = 0; i < raw.size();) {
        const gunichar c = g_utf8_get_char_validated(raw.data() + i, gssize(raw.size() - i));
        if (c == gunichar(-2))
            break; // cut inside the last character
        if (c == gunichar(-1)) {
            ++stray;
            ++i;
            continue;
        }
        const std::size_t length = std::size_t(g_utf8_next_char(raw.data() + i) - (raw.data() + i));
        multiByte += length > 1;
        kept.append(raw.data() + i, length);
        i += length;
    }
    if (multiByte <= stray || stray > 1)
        return std::nullopt;
    return kept;
}

} // namespace

std::string titleText(std::string_view raw, const char *fallbackCharset)
{
    // Metadata blocks are padded with NULs to a multiple of 16 bytes.
    while (!raw.empty() && raw.back() == '\0')
        raw.remove_suffix(1);
    // A NUL anywhere else is a control like the others, but GLib's UTF-8
    // check fails on it and its strings end at it ("Song\0 - Other" was shown
    // as "Song"). It becomes another control, one byte in UTF-8 and in every
    // code page we read, which the cleaning drops; erasing it instead would
    // join the bytes on either side into a character the station never sent.
    std::string bytes(raw);
    std::replace(bytes.begin(), bytes.end(), '\0', '\x01');
    raw = bytes;
    if (g_utf8_validate(raw.data(), gssize(raw.size()), nullptr))
        return cleaned(std::string(raw));
    if (std::optional<std::string> text = damagedUtf8(raw))
        return cleaned(*text);
    std::string text = converted(raw, fallbackCharset);
    // A fallback that cannot read these bytes (some code pages leave holes)
    // still must not show replacement characters: Latin-1 reads every byte.
    if (text.empty())
        text = converted(raw, "ISO-8859-1");
    return cleaned(text);
}

std::string stationNameText(std::string_view raw, const char *fallbackCharset)
{
    std::string text = titleText(raw, fallbackCharset);
    if (text.find("\xEF\xBF\xBD") != std::string::npos)
        return {};
    return text;
}

std::optional<std::string> streamTitleOf(std::string_view metadata)
{
    // Only a field's name counts: another field's value can hold the same
    // words ("StreamUrl='x StreamTitle='Fake';';StreamTitle='Real';"). A
    // field begins the block or follows the "';" that closes the one before.
    constexpr std::string_view key = "StreamTitle='";
    const auto beginsField = [&](std::size_t at) { return at == 0 || (at >= 2 && metadata.substr(at - 2, 2) == "';"); };
    auto start = metadata.find(key);
    while (start != std::string_view::npos && !beginsField(start))
        start = metadata.find(key, start + 1);
    if (start == std::string_view::npos)
        return std::nullopt;
    const auto valueStart = start + key.size();
    // The value ends at the "';" that closes the field; titles such as
    // "Rock 'n' Roll" carry single quotes of their own.
    auto end = metadata.find("';", valueStart);
    if (end == std::string_view::npos) {
        end = metadata.rfind('\'');
        if (end == std::string_view::npos || end < valueStart)
            end = metadata.size();
    }
    return std::string(metadata.substr(valueStart, end - valueStart));
}

} // namespace media
