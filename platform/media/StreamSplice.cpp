#include "platform/media/StreamSplice.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace media {

StreamSplice::StreamSplice(std::vector<std::uint8_t> oldTail) : m_tail(std::move(oldTail))
{
    if (m_tail.empty()) {
        answer({Outcome::NoOverlap, 0});
        return;
    }
    m_lastStart = m_tail.size() - std::min(minimumOverlap, m_tail.size());
}

StreamSplice::Verdict StreamSplice::feed(std::span<const std::uint8_t> newAudio)
{
    for (const std::uint8_t byte : newAudio) {
        if (m_verdict.outcome != Outcome::Undecided)
            break;
        append(byte);
        scan();
    }
    return m_verdict;
}

void StreamSplice::append(std::uint8_t byte)
{
    const std::size_t at = m_new.size();
    m_new.push_back(byte);
    std::size_t border = at == 0 ? 0 : m_border[at - 1];
    while (border > 0 && m_new[border] != byte)
        border = m_border[border - 1];
    if (at > 0 && m_new[border] == byte)
        ++border;
    m_border.push_back(border);
}

// Between arrivals all the new bytes but the last agree with the tail just
// before m_scanned, starting at the first position where they occur: an
// overlap that is still possible and not yet complete.
void StreamSplice::scan()
{
    const std::size_t tail = m_tail.size();
    for (;;) {
        if (m_scanned == tail) {
            // Nothing occurs inside the tail any more; what agrees up to
            // its end is the longest complete overlap, and the check below
            // has already ruled out one that is too short.
            answer({Outcome::Continues, m_matched});
            return;
        }
        if (m_tail[m_scanned] == m_new[m_matched]) {
            ++m_scanned;
            if (++m_matched == m_new.size() && m_scanned < tail)
                return;
            continue; // the start of the match did not move
        }
        if (m_matched > 0)
            m_matched = m_border[m_matched - 1];
        else
            ++m_scanned;
        if (m_scanned - m_matched > m_lastStart) {
            answer({Outcome::NoOverlap, 0});
            return;
        }
    }
}

void StreamSplice::answer(Verdict verdict)
{
    m_verdict = verdict;
    // Nothing more is compared.
    m_tail = {};
    m_new = {};
    m_border = {};
}

namespace {
// Vorbis's largest setup headers are tens of KiB.
constexpr std::size_t maxHeaderBytes = 1024 * 1024;
} // namespace

SplicedStream::SplicedStream(std::size_t tailLimit, Sink sink) : m_tailLimit(tailLimit), m_sink(std::move(sink)) {}

void SplicedStream::beginConnection()
{
    // A connection that broke before its join was decided brought nothing
    // new: undecided means all its bytes are still found in the tail.
    const std::size_t kept = std::min(m_tail.size(), m_tailLimit);
    m_splice.emplace(std::vector<std::uint8_t>(m_tail.end() - std::ptrdiff_t(kept), m_tail.end()));
    m_waiting.clear();
    m_newHeaders.clear();
    // An Ogg stream whose header pages were never all seen cannot be
    // told from another one.
    if (std::exchange(m_firstConnection, false) && m_start == Start::Reading && !m_headers.empty())
        m_joinable = false;
}

void SplicedStream::feed(std::span<const std::uint8_t> audio)
{
    if (audio.empty() || !m_joinable)
        return;
    if (m_firstConnection) {
        if (m_start == Start::Reading) {
            m_headers.insert(m_headers.end(), audio.begin(), audio.end());
            const OggHeaders headers = oggHeaders(m_headers);
            if (headers.kind == OggHeaders::NotOgg) {
                m_start = Start::Plain;
                m_headers = {};
            } else if (headers.kind == OggHeaders::Found) {
                m_start = Start::Ogg;
                m_headers.resize(headers.length);
            } else if (m_headers.size() > maxHeaderBytes) {
                // Headers beyond any codec's: not kept, and (still
                // reading, not empty) the stream is not joined.
                m_headers.resize(1);
            }
        }
        passOn(audio);
        return;
    }
    if (m_start == Start::Ogg && m_newHeaders.size() < m_headers.size()) {
        const std::size_t wanted = m_headers.size() - m_newHeaders.size();
        const std::size_t taken = std::min(wanted, audio.size());
        m_newHeaders.insert(m_newHeaders.end(), audio.begin(), audio.begin() + std::ptrdiff_t(taken));
        if (!std::equal(m_newHeaders.begin(), m_newHeaders.end(), m_headers.begin())) {
            m_joinable = false;
            m_splice.reset();
            m_waiting = {};
            return;
        }
        audio = audio.subspan(taken);
        if (audio.empty())
            return;
    }
    splice(audio);
}

void SplicedStream::splice(std::span<const std::uint8_t> audio)
{
    if (!m_splice) {
        passOn(audio);
        return;
    }
    const StreamSplice::Verdict verdict = m_splice->feed(audio);
    if (verdict.outcome == StreamSplice::Outcome::Undecided) {
        m_waiting.insert(m_waiting.end(), audio.begin(), audio.end());
        return;
    }
    std::vector<std::uint8_t> arrived = std::exchange(m_waiting, {});
    arrived.insert(arrived.end(), audio.begin(), audio.end());
    m_splice.reset();
    // The first connection has no tail to join: its bytes are the start, not a break.
    m_break = verdict.outcome == StreamSplice::Outcome::NoOverlap && !m_tail.empty();
    // Ogg pages cannot follow others at a break: the demuxer goes by their
    // granule positions and sequence numbers, which then start over.
    if (m_break && m_start == Start::Ogg) {
        m_joinable = false;
        m_break = false;
        return;
    }
    const std::size_t skip = verdict.outcome == StreamSplice::Outcome::Continues ? verdict.skip : 0;
    if (skip < arrived.size())
        passOn(std::span(arrived).subspan(skip));
}

void SplicedStream::passOn(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    m_tail.insert(m_tail.end(), bytes.begin(), bytes.end());
    if (m_tail.size() > 2 * m_tailLimit)
        m_tail.erase(m_tail.begin(), m_tail.end() - std::ptrdiff_t(m_tailLimit));
    m_sink(bytes, std::exchange(m_break, false));
}

OggHeaders oggHeaders(std::span<const std::uint8_t> start)
{
    constexpr std::string_view capture = "OggS";
    const std::size_t compared = std::min(start.size(), capture.size());
    if (!std::equal(start.begin(), start.begin() + std::ptrdiff_t(compared), capture.begin()))
        return {OggHeaders::NotOgg};
    // A page: "OggS", version, flags, granule position (8 bytes, little
    // endian), serial number, sequence number, checksum, the number of
    // segments, the segment table, then the segments.
    constexpr std::size_t fixed = 27;
    std::size_t at = 0;
    while (true) {
        if (start.size() < at + fixed)
            return {OggHeaders::NeedMore};
        if (!std::equal(capture.begin(), capture.end(), start.begin() + std::ptrdiff_t(at)))
            return {OggHeaders::NotOgg};
        std::uint64_t granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = granule << 8 | start[at + 6 + std::size_t(i)];
        if (granule != 0 && granule != ~std::uint64_t{0})
            return {OggHeaders::Found, at};
        const std::size_t segments = start[at + 26];
        if (start.size() < at + fixed + segments)
            return {OggHeaders::NeedMore};
        std::size_t length = fixed + segments;
        for (std::size_t i = 0; i < segments; ++i)
            length += start[at + fixed + i];
        at += length;
    }
}

} // namespace media
