#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace media {

// Follows an ICY stream (audio with a metadata block after every `interval`
// bytes) and hands out each metadata block's raw bytes. It only reads: the
// stream itself is passed on untouched by whoever feeds it.
//
// The raw bytes are what matters: the demuxer would already have guessed a
// character set for the title, and guessed Latin-1 where a station sends its
// own code page.
class IcyMetadataReader
{
public:
    using BlockHandler = std::function<void(std::string_view block)>;

    explicit IcyMetadataReader(BlockHandler onBlock);

    // 0 turns reading off (the stream has no metadata).
    void setInterval(std::size_t interval);
    void feed(const std::uint8_t *data, std::size_t size);

private:
    BlockHandler m_onBlock;
    std::size_t m_interval = 0;
    std::size_t m_audioLeft = 0; // audio bytes before the next length byte
    std::size_t m_metaLeft = 0;  // metadata bytes still to collect
    bool m_expectLength = false;
    std::string m_block;
};

} // namespace media
