/*
 * Runs a state machine over the ICY framing. It counts down m_audioLeft audio bytes, reads one
 * length byte, collects that many times 16 bytes into m_block, hands the block to onBlock, and
 * starts the next audio run. The state persists across feed calls, so a block split between two
 * reads is joined. setInterval must be called where the first audio byte of a run comes next.
 */
#include "platform/media/IcyMetadataReader.h"

#include <algorithm>

namespace media {

IcyMetadataReader::IcyMetadataReader(BlockHandler onBlock, AudioHandler onAudio)
    : m_onBlock(std::move(onBlock)), m_onAudio(std::move(onAudio))
{
}

// Each call restarts the framing at the start of an audio run and drops any block that was partly
// collected.
void IcyMetadataReader::setInterval(std::size_t interval)
{
    m_interval = interval;
    m_audioLeft = interval;
    m_metaLeft = 0;
    m_expectLength = false;
    m_block.clear();
}

void IcyMetadataReader::feed(const std::uint8_t *data, std::size_t size)
{
    // With interval 0, every byte goes to onAudio and onBlock is never called.
    if (m_interval == 0) {
        if (m_onAudio && size > 0)
            m_onAudio({data, size});
        return;
    }
    while (size > 0) {
        if (m_audioLeft > 0) {
            const std::size_t skip = std::min(m_audioLeft, size);
            if (m_onAudio)
                m_onAudio({data, skip});
            m_audioLeft -= skip;
            data += skip;
            size -= skip;
            if (m_audioLeft == 0)
                m_expectLength = true;
            continue;
        }
        if (m_expectLength) {
            // The length byte counts 16-byte units, so a block is at most
            // 4080 bytes: a broken stream cannot make this grow without bound.
            m_metaLeft = std::size_t(*data) * 16;
            m_expectLength = false;
            ++data;
            --size;
            m_block.clear();
            // A length byte of 0 means no block this time: onBlock is not called and audio resumes
            // at once. A byte of 2 would collect 32 bytes.
            if (m_metaLeft == 0)
                m_audioLeft = m_interval;
            continue;
        }
        const std::size_t take = std::min(m_metaLeft, size);
        m_block.append(reinterpret_cast<const char *>(data), take);
        m_metaLeft -= take;
        data += take;
        size -= take;
        if (m_metaLeft == 0) {
            // onBlock is called without a check, so it must be set whenever the interval is
            // nonzero.
            m_onBlock(m_block);
            m_block.clear();
            m_audioLeft = m_interval;
        }
    }
}

} // namespace media
