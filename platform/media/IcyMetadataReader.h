#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace media {

// Follows an ICY stream (audio with a metadata block after every `interval`
// bytes) and hands out each metadata block's raw bytes and, to whoever asks,
// the audio between them. It only reads: the stream itself is passed on
// untouched by whoever feeds it.
//
// The raw bytes are what matters: the demuxer would already have guessed a
// character set for the title, and guessed Latin-1 where a station sends its
// own code page.
//
// The audio alone is what two connections to one station have in common: the
// server puts the metadata wherever each connection's own count of bytes
// says, so only with it taken out do the bytes of an old and a new connection
// line up (StreamSplice). One reader does both so the framing is followed in
// one place.
class IcyMetadataReader
{
public:
    using BlockHandler = std::function<void(std::string_view block)>;
    // Called with each run of audio as it arrives, in pieces as small as
    // the feed's; a run never holds a metadata byte.
    using AudioHandler = std::function<void(std::span<const std::uint8_t> audio)>;

    explicit IcyMetadataReader(BlockHandler onBlock, AudioHandler onAudio = {});

    // 0: the stream has no metadata, so there are no blocks and every byte
    // is audio.
    void setInterval(std::size_t interval);
    void feed(const std::uint8_t *data, std::size_t size);

private:
    BlockHandler m_onBlock;
    AudioHandler m_onAudio;
    std::size_t m_interval = 0;
    std::size_t m_audioLeft = 0; // audio bytes before the next length byte
    std::size_t m_metaLeft = 0;  // metadata bytes still to collect
    bool m_expectLength = false;
    std::string m_block;
};

} // namespace media
