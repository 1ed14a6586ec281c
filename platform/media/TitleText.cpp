#include "platform/media/TitleText.h"

#include <glib.h>

#include <memory>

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

std::string cleaned(const std::string &text)
{
    // Line breaks, tabs and C1 controls (which a Latin-1 reading of a hole
    // in a code page produces) have no place in a one-line label.
    std::string out;
    out.reserve(text.size());
    for (const char *p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        if (g_unichar_iscntrl(g_utf8_get_char(p)))
            continue;
        out.append(p, std::size_t(g_utf8_next_char(p) - p));
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (g_utf8_strlen(out.data(), gssize(out.size())) > glong(maxTitleChars)) {
        const char *end = g_utf8_offset_to_pointer(out.data(), glong(maxTitleChars));
        out.resize(std::size_t(end - out.data()));
    }
    return out;
}

} // namespace

std::string titleText(std::string_view raw, const char *fallbackCharset)
{
    // Metadata blocks are padded with NULs to a multiple of 16 bytes.
    while (!raw.empty() && raw.back() == '\0')
        raw.remove_suffix(1);
    if (g_utf8_validate(raw.data(), gssize(raw.size()), nullptr))
        return cleaned(std::string(raw));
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
    constexpr std::string_view key = "StreamTitle='";
    const auto start = metadata.find(key);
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
