// The head of a station's answer (fuzz/FuzzInputs.h has the input's
// layout): where it ends, found at once and as the bytes arrive in pieces;
// what parseResponseHead reads from it; and where headStep leads from
// there. Each is checked against what ResponseHead.h and HeadStep.h promise,
// and what the log would get of it against what loggable() promises.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInputs.h"
#include "fuzz/LogCheck.h"
#include "platform/media/HeadStep.h"
#include "platform/media/PlaybackPolicy.h"
#include "platform/media/RedirectTarget.h"
#include "platform/media/ResponseHead.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The end of the head read straight off the bytes: just past the first
// line feed followed by an empty line, "\n" or "\r\n".
std::size_t headEnd(std::string_view bytes)
{
    const std::size_t lf = bytes.find("\n\n"), crlf = bytes.find("\n\r\n");
    if (lf == npos && crlf == npos)
        return npos;
    return lf < crlf ? lf + 2 : crlf + 3;
}

// How a reader finds the end as the bytes arrive: it passes where it
// stopped looking, and stops at the first end found.
std::size_t headEndInPieces(std::string_view bytes, std::uint8_t seed)
{
    fuzz::Sizes pieces(seed, std::size_t(seed % 16) + 1);
    std::string arrived;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t from = media::responseHeadScanned(arrived);
        const std::size_t piece = std::min(pieces.next(), bytes.size() - at);
        arrived += bytes.substr(at, piece);
        at += piece;
        if (const std::size_t end = media::responseHeadEnd(arrived, from); end != npos)
            return end;
    }
    return npos;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

void checkParsed(const media::ResponseHead &head, std::string_view bytes)
{
    // The status is the three digits after the protocol on the first line.
    FUZZ_CHECK(head.status >= 0 && head.status <= 999);
    std::string_view first = bytes.substr(0, bytes.find('\n'));
    while (!first.empty() && isBlank(first.front()))
        first.remove_prefix(1);
    const std::size_t space = first.find(' ');
    FUZZ_CHECK(space != npos && first.substr(space + 1, 3) == std::to_string(1000 + head.status).substr(1));

    for (const auto &[name, value] : head.fields) {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ:\n") == std::string::npos);
        // A blank on either side of a name makes it another name to
        // another parser: such a head is refused, not read.
        FUZZ_CHECK(!isBlank(name.front()) && !isBlank(name.back()));
        FUZZ_CHECK(value.find('\n') == std::string::npos);
        FUZZ_CHECK(value.empty() || (!isBlank(value.front()) && !isBlank(value.back())));
    }

    if (media::isPlainStream(head)) {
        FUZZ_CHECK(head.status == 200);
        const std::size_t interval = media::icyInterval(head);
        FUZZ_CHECK(interval <= std::size_t(1) << 20);
        // The field is a decimal number, leading zeros and all, or absent.
        std::string announced = head.field("icy-metaint");
        FUZZ_CHECK(announced.find_first_not_of("0123456789") == std::string::npos);
        announced.erase(0, std::min(announced.find_first_not_of('0'), announced.size()));
        FUZZ_CHECK(interval == 0 ? head.field("icy-metaint").empty() : announced == std::to_string(interval));
    }
}

void checkStep(const media::HeadStep &step, const media::ResponseHead &head, int followed,
               std::optional<media::LocalRange> station)
{
    using Kind = media::HeadStep::Kind;
    const bool plain = media::isPlainStream(head);
    switch (step.kind) {
    case Kind::PlayOnSocket: {
        FUZZ_CHECK(head.status == 200 && plain);
        FUZZ_CHECK(step.target == fuzz::headRequested);
        FUZZ_CHECK(step.icyInterval == media::icyInterval(head));
        const std::string icyName = head.field("icy-name");
        FUZZ_CHECK(step.stationName == (icyName.empty() ? head.field("ice-name") : icyName));
        break;
    }
    case Kind::HandToHttpSource:
        FUZZ_CHECK(head.status < 300 && !(head.status == 200 && plain));
        FUZZ_CHECK(step.target == fuzz::headRequested);
        break;
    case Kind::Redirect:
        FUZZ_CHECK(head.status >= 300 && head.status < 400);
        FUZZ_CHECK(followed < media::policy::maxRedirects());
        FUZZ_CHECK(!step.target.empty());
        // The address the engine goes to next is one it may go to.
        FUZZ_CHECK(!media::redirectBar(step.target, station));
        break;
    case Kind::Fail:
        FUZZ_CHECK(head.status >= 300);
        if (step.error.cause == media::Cause::HttpStatus)
            FUZZ_CHECK(head.status >= 400 && step.error.httpStatus == unsigned(head.status));
        else
            FUZZ_CHECK(head.status < 400);
        FUZZ_CHECK(!step.retryAfter || (head.status >= 400 && step.retryAfter->count() >= 0));
        break;
    }
    if (step.kind != Kind::Fail)
        FUZZ_CHECK(!step.retryAfter);
    fuzz::checkLoggable(step.error.logDetails);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t choice = input.byte();
    const int followed = choice & 0x0F;
    const std::optional<media::LocalRange> station = fuzz::stationRange(choice >> 4);
    const std::uint8_t seed = input.byte();
    const std::string_view bytes = input.rest();

    const std::size_t end = media::responseHeadEnd(bytes);
    FUZZ_CHECK(end == headEnd(bytes));
    FUZZ_CHECK(end == npos || end <= bytes.size());
    FUZZ_CHECK(headEndInPieces(bytes, seed) == end);

    // A head that has not ended is parsed too: the engine never does, but
    // the parser must not read past what it is given either way.
    const std::string_view head = bytes.substr(0, end);
    const std::optional<media::ResponseHead> parsed = media::parseResponseHead(head);
    if (!parsed)
        return 0;
    checkParsed(*parsed, head);
    checkStep(media::headStep(*parsed, fuzz::headRequested, followed, station), *parsed, followed, station);
    return 0;
}
