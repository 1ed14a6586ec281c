// Titles and station names as a station sends them (fuzz/FuzzInputs.h has
// the input's layout): titleText and stationNameText on the raw bytes, and
// on the StreamTitle that streamTitleOf finds in them as a metadata block.
// What comes out is shown in a one-line label and read by screen readers,
// so every text is checked for what TitleText.h promises.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInputs.h"
#include "platform/media/TitleText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The invisible formatting characters TitleText.h names: bidirectional
// controls and marks, zero-width spaces and joiners, the word joiner and
// invisible operators, the byte order mark; and the line and paragraph
// separators, which break a label's line.
bool isInvisibleOrBreak(char32_t c)
{
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
           || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0x2028
           || c == 0x2029;
}

// What a text shows once blanks, controls and invisible characters are
// left out: titleText may only drop or space those, never what is seen.
std::u32string visible(const std::u32string &text)
{
    std::u32string out;
    for (const char32_t c : text) {
        if (c != ' ' && !fuzz::isControl(c) && !isInvisibleOrBreak(c))
            out += c;
    }
    return out;
}

void checkTitle(const std::string &title, std::string_view raw, const char *charset)
{
    const std::optional<std::u32string> characters = fuzz::codePoints(title);
    FUZZ_CHECK(characters.has_value());
    FUZZ_CHECK(characters->size() <= media::maxTitleChars);
    for (const char32_t c : *characters) {
        FUZZ_CHECK(!fuzz::isControl(c));
        FUZZ_CHECK(!isInvisibleOrBreak(c));
    }
    FUZZ_CHECK(title.empty() || (title.front() != ' ' && title.back() != ' '));
    // A replacement character is shown only where the station sent one.
    FUZZ_CHECK(title.find(replacement) == std::string::npos || raw.find(replacement) != std::string_view::npos);
    // Made once, a title is final: the engine may meet its own output again.
    FUZZ_CHECK(media::titleText(title, charset) == title);

    // Text that was UTF-8 keeps every visible character, in order, up to
    // the cut.
    if (const std::optional<std::u32string> original = fuzz::codePoints(raw)) {
        const std::u32string sent = visible(*original), shown = visible(*characters);
        FUZZ_CHECK(sent.compare(0, shown.size(), shown) == 0);
        if (original->size() <= media::maxTitleChars)
            FUZZ_CHECK(shown == sent);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const char *charset = fuzz::titleCharsets[input.byte() % fuzz::titleCharsets.size()];
    const std::string_view raw = input.rest();

    const std::string title = media::titleText(raw, charset);
    checkTitle(title, raw, charset);

    // A name from an HTTP header: the title's text, or nothing where the
    // bytes were already broken before they reached us.
    const std::string name = media::stationNameText(raw, charset);
    FUZZ_CHECK(name == title || name.empty());
    FUZZ_CHECK(name.find(replacement) == std::string::npos);

    if (const std::optional<std::string> value = media::streamTitleOf(raw)) {
        // The value follows the first field name that begins the block or
        // follows the "';" closing another field, and holds no "';" of its own.
        constexpr std::string_view key = "StreamTitle='";
        bool found = false;
        for (std::size_t at = raw.find(key); at != std::string_view::npos && !found; at = raw.find(key, at + 1)) {
            if (at != 0 && (at < 2 || raw.substr(at - 2, 2) != "';"))
                continue;
            found = true;
            FUZZ_CHECK(raw.substr(at + key.size(), value->size()) == *value);
        }
        FUZZ_CHECK(found);
        FUZZ_CHECK(value->find("';") == std::string::npos);
        checkTitle(media::titleText(*value, charset), *value, charset);
    }
    return 0;
}
