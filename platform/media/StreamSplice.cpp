#include "platform/media/StreamSplice.h"

#include <algorithm>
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

} // namespace media
