#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace media {

// Finds where a new connection to a station takes up the stream an old,
// broken one was playing, so the new connection's bytes can go on into the
// same decoder: nothing heard twice, nothing left out.
//
// It works on the compressed bytes with the ICY metadata taken out
// (IcyMetadataReader's audio handler). icecast relays its source's bytes as
// they are and answers a new listener with a burst of the last seconds, so
// the new connection usually begins with bytes the old one already had, and
// those are the same bytes, not merely the same sound.
//
// An overlap is a position k in the old connection's last bytes (the tail)
// such that the new connection begins with tail[k..end]; the new connection
// then continues after skipping end - k of its bytes.
//
// - It must be at least `minimumOverlap` bytes long. Compressed audio
//   differs from frame to frame, but every frame starts with the same
//   header, and an encoder's frames of digital silence are identical. 4 KiB
//   is more than two of the largest MP3 frames (1441 bytes), so a match
//   covers whole frames' payloads and not a header and some side
//   information that happen to agree; only frames that are identical in
//   full can match, and for those the audio is identical too. It is still
//   one second of a 32 kbit/s stream, and at 128 kbit/s it leaves a
//   64 KiB burst (icecast's default) about 3.8 seconds of outage to cover.
// - A tail shorter than that (a connection that broke in its first
//   moments) has to match whole: the new connection must begin exactly
//   where the old one began. That is one position to agree by chance, not
//   one per byte of the tail.
// - An empty tail, or a new connection that begins exactly where the old
//   one ended, gives nothing to compare: that is "no exact overlap", and
//   the engine starts afresh as it would without this.
// - Periodic content (a run of identical silence frames at the end of the
//   tail and at the start of the new connection) can match at several k,
//   a period apart. All of them give the same bytes through the overlap;
//   they differ in whether periods are played twice or left out after it,
//   and the bytes cannot tell which one is true. The longest overlap wins:
//   at worst the listener misses some of the silence, where a shorter one
//   would play some of it twice and leave the listener that much further
//   behind the station for the rest of the listening, a little more with
//   every reconnection.
// - So the answer waits while the new bytes so far are still consistent
//   with an overlap that is not yet complete: any such overlap is longer
//   than every one already complete, and would win. The answer comes with
//   the byte that rules the last of them out, or completes the longest.
// - "No exact overlap" comes as soon as no position in the tail can start
//   one any more: the station restarted, another encoder answers, or the
//   new burst begins after the old end (the outage outlasted the burst).
//   A burst that reaches back before the tail's first byte is not an
//   overlap either: the engine keeps a tail longer than a burst reaches.
//
// The search is Knuth-Morris-Pratt with the new bytes as the pattern, which
// grows as they arrive. A search for a prefix followed by a check of each
// hit would compare each hit anew with every arrival, and in a tail of
// identical frames every period is a hit; here the position reached in the
// tail and the length matched there carry over from one arrival to the
// next, so each byte of the tail and of the new connection is looked at a
// bounded number of times, however they are cut up.
//
// Memory: the tail, and the new bytes with their border table while
// undecided. Undecided means the new bytes still occur in the tail, so
// they are never more than the tail; all of it is released with the
// answer. The finder keeps nothing for the decoder: the engine keeps what
// it fed and drops the skipped bytes from the front of it.
class StreamSplice
{
public:
    enum class Outcome {
        Undecided,
        Continues, // after skipping `skip` bytes of the new connection
        NoOverlap,
    };

    struct Verdict
    {
        Outcome outcome = Outcome::Undecided;
        // Counted from the new connection's first audio byte; never more
        // than it had been fed when the answer came.
        std::size_t skip = 0;

        bool operator==(const Verdict &) const = default;
    };

    static constexpr std::size_t minimumOverlap = 4096;

    explicit StreamSplice(std::vector<std::uint8_t> oldTail);

    // Once answered, further bytes change nothing.
    Verdict feed(std::span<const std::uint8_t> newAudio);
    Verdict verdict() const { return m_verdict; }

private:
    void append(std::uint8_t byte);
    void scan();
    void answer(Verdict verdict);

    std::vector<std::uint8_t> m_tail;
    std::vector<std::uint8_t> m_new;
    // m_border[i]: the longest proper prefix of m_new[0..i] that is also its suffix.
    std::vector<std::size_t> m_border;
    std::size_t m_lastStart = 0; // the last k that leaves a long enough overlap
    std::size_t m_scanned = 0;   // tail bytes passed
    std::size_t m_matched = 0;   // new bytes that agree with the tail up to m_scanned
    Verdict m_verdict;
};

// The one stream of bytes a decoder is fed across a station's connections:
// each new connection's audio joins the old one's where StreamSplice finds
// the overlap. Until the join is decided the new bytes wait here; where no
// exact overlap is found they follow on as they came, marked as a break,
// which is the most the bytes can tell: the station restarted, or the new
// burst begins after the old end.
//
// It keeps the last `tailLimit` bytes fed on, which must reach further back
// than a station's burst does, or the overlap is missed and the burst is
// heard twice.
//
// An Ogg stream begins every connection with its header pages, which the
// decoder must not see twice: icecast keeps them and sends them first to
// every listener, then the burst. A new connection's header pages that are
// the first connection's byte for byte are taken out, and the burst joins
// the old bytes as any other. Other header pages begin another stream (the
// source restarted, with a new serial number), and pages that do not
// overlap the old ones cannot follow them either (the demuxer goes by their
// numbers): such a connection is not joined at all (joinable() turns false).
class SplicedStream
{
public:
    // Receives the bytes to decode; `discontinuity` on the first bytes after
    // a break.
    using Sink = std::function<void(std::span<const std::uint8_t> bytes, bool discontinuity)>;

    SplicedStream(std::size_t tailLimit, Sink sink);

    // The bytes fed from now on come from a new connection.
    void beginConnection();
    void feed(std::span<const std::uint8_t> audio);
    // False once a new connection has begun another stream; nothing of it
    // is passed on.
    bool joinable() const { return m_joinable; }

private:
    void splice(std::span<const std::uint8_t> audio);
    void passOn(std::span<const std::uint8_t> bytes);

    std::size_t m_tailLimit;
    Sink m_sink;
    std::vector<std::uint8_t> m_tail; // up to twice the limit: trimmed in steps, not per byte
    std::optional<StreamSplice> m_splice;
    std::vector<std::uint8_t> m_waiting; // the new connection's bytes while the join is undecided
    bool m_break = false;
    bool m_joinable = true;
    // The first connection's first bytes until it is known whether they
    // are Ogg header pages, then those pages; empty for other streams.
    enum class Start { Reading, Plain, Ogg } m_start = Start::Reading;
    bool m_firstConnection = true;
    std::vector<std::uint8_t> m_headers;
    std::vector<std::uint8_t> m_newHeaders; // a new connection's first bytes, while compared with them
};

// How the leading Ogg header pages (granule position 0, or -1 where no
// packet ends on the page) of a stream's first bytes end.
struct OggHeaders
{
    enum Kind { NeedMore, NotOgg, Found } kind;
    std::size_t length = 0; // Found: the bytes up to the first page of audio
};
OggHeaders oggHeaders(std::span<const std::uint8_t> start);

} // namespace media
