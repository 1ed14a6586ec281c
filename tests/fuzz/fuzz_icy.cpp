// The ICY metadata reader on any stream (fuzz/FuzzInputs.h has the
// input's layout). Data comes off the socket in whatever pieces the kernel
// hands out, so the blocks found must not depend on them: the stream is fed
// whole, a byte at a time and in pieces sized from the input, and each
// time the blocks must be those a plain reading of the whole stream finds.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInputs.h"
#include "platform/media/IcyMetadataReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Blocks = std::vector<std::string>;

// The stream format read straight off the bytes: `interval` audio bytes, a
// length byte counting 16-byte units, that many bytes of metadata; a block
// of length 0 is none, and one the stream ends inside is not handed out.
Blocks blocksIn(std::string_view stream, std::size_t interval)
{
    Blocks blocks;
    if (interval == 0)
        return blocks;
    std::size_t at = 0;
    while (stream.size() - at > interval) {
        at += interval;
        const std::size_t length = std::size_t(std::uint8_t(stream[at])) * 16;
        ++at;
        if (stream.size() - at < length)
            break;
        if (length > 0)
            blocks.emplace_back(stream.substr(at, length));
        at += length;
    }
    return blocks;
}

template<typename NextSize>
Blocks read(std::string_view stream, std::size_t interval, NextSize nextSize)
{
    Blocks blocks;
    media::IcyMetadataReader reader([&](std::string_view block) { blocks.emplace_back(block); });
    reader.setInterval(interval);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(stream.data());
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t size = std::min(nextSize(), stream.size() - at);
        reader.feed(bytes + at, size);
        at += size;
    }
    return blocks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::size_t interval = input.byte() | std::size_t(input.byte()) << 8;
    const std::uint8_t seed = input.byte();
    const std::string_view stream = input.rest();

    const Blocks expected = blocksIn(stream, interval);
    for (const std::string &block : expected)
        FUZZ_CHECK(!block.empty() && block.size() % 16 == 0 && block.size() <= 4080);

    FUZZ_CHECK(read(stream, interval, [&] { return stream.size(); }) == expected);
    FUZZ_CHECK(read(stream, interval, [] { return std::size_t(1); }) == expected);
    fuzz::Sizes sizes(seed, std::size_t(seed) * 32 + 1);
    FUZZ_CHECK(read(stream, interval, [&] { return sizes.next(); }) == expected);

    // setInterval starts over: after it the reader takes the next bytes as
    // a new stream's first, whatever it was in the middle of.
    Blocks blocks;
    media::IcyMetadataReader reader([&](std::string_view block) { blocks.emplace_back(block); });
    reader.setInterval(interval);
    const std::size_t cut = seed % (stream.size() + 1);
    reader.feed(reinterpret_cast<const std::uint8_t *>(stream.data()), cut);
    blocks.clear();
    reader.setInterval(interval);
    reader.feed(reinterpret_cast<const std::uint8_t *>(stream.data()) + cut, stream.size() - cut);
    FUZZ_CHECK(blocks == blocksIn(stream.substr(cut), interval));

    // Without metadata nothing is read, however the reader stood.
    blocks.clear();
    reader.setInterval(0);
    reader.feed(reinterpret_cast<const std::uint8_t *>(stream.data()), stream.size());
    FUZZ_CHECK(blocks.empty());
    return 0;
}
