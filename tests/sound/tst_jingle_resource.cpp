// The jingle as the program's resource table carries it: a Microsoft ADPCM
// WAVE file of a fixed layout, read back through the resource loader.

#include "platform/resources/ResourceTable.h"
#include "platform/resources/Resources.h"

#include <QTest>

#include <cstdint>
#include <vector>

namespace {

// Builds a little-endian number from size bytes, walking from the last byte to the first. For
// example, bytes 00 08 at offset 32 give 0x0800 = 2048. bytes.at() throws past the end of the
// vector.
std::uint32_t le(const std::vector<std::uint8_t> &bytes, std::size_t offset, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes.at(offset + static_cast<std::size_t>(i));
    return value;
}

// Copies the four bytes at offset as they stand, for comparison with a chunk name such as "RIFF".
QByteArray tag(const std::vector<std::uint8_t> &bytes, std::size_t offset)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data() + offset), 4);
}

// The data chunk's header starts at 82 and is 8 bytes long, so its payload starts at 82 + 8 = 90.
constexpr std::size_t kDataOffset = 90;
constexpr std::size_t kDataSize = 287'388;
constexpr std::size_t kBlockAlign = 2048;

} // namespace

class TestJingleResource : public QObject
{
    Q_OBJECT

private:
    std::vector<std::uint8_t> m_jingle;

private slots:
    void initTestCase()
    {
        // Loaded once by id and type for every slot.
        m_jingle = resources::LoadResData(101, "CUSTOM");
    }

    void resource_isUsEnglishAndWholeFile()
    {
        // 287,480 bytes: the RIFF file (90 + 287,388 = 287,478) plus two trailing bytes.
        QCOMPARE(m_jingle.size(), std::size_t(287'480));
        const resources::ResourceEntry *entry = resources::ResourceTable::executable().find(
            resources::ResourceId::fromText("CUSTOM"), 101, 1033);
        // The language 1033 entry must exist and be the same size as what the loader returned.
        QVERIFY2(entry, "no CUSTOM 101 in language 1033");
        QCOMPARE(entry->data.size(), m_jingle.size());
    }

    void chunkTags_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("tag");
        QTest::newRow("RIFF") << 0 << QByteArray("RIFF");
        QTest::newRow("WAVE") << 8 << QByteArray("WAVE");
        QTest::newRow("fmt") << 12 << QByteArray("fmt ");
        // fmt is 8 + 50 bytes from offset 12, so fact starts at 70; fact is 8 + 4 bytes, so data
        // starts at 82.
        QTest::newRow("fact") << 70 << QByteArray("fact");
        QTest::newRow("data") << 82 << QByteArray("data");
    }
    void chunkTags()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, tag);
        QCOMPARE(::tag(m_jingle, std::size_t(offset)), tag);
    }

    void headerFields_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("size");
        QTest::addColumn<quint32>("value");
        // Counts everything after the RIFF header's first 8 bytes: 287,478 − 8.
        QTest::newRow("RIFF size") << 4 << 4 << quint32(287'470);
        // 50 = the 18 bytes of basic fields from offset 20 to 37, plus 32 extra.
        QTest::newRow("fmt size") << 16 << 4 << quint32(50);
        QTest::newRow("format tag MS ADPCM") << 20 << 2 << quint32(2);
        QTest::newRow("channels") << 22 << 2 << quint32(2);
        QTest::newRow("sample rate") << 24 << 4 << quint32(44'100);
        QTest::newRow("average bytes per second") << 28 << 4 << quint32(44'360);
        QTest::newRow("block align") << 32 << 2 << quint32(2'048);
        QTest::newRow("bits per sample") << 34 << 2 << quint32(4);
        // 32 = 2 (samples per block) + 2 (pair count) + 7 × 4 (pairs).
        QTest::newRow("extra format size") << 36 << 2 << quint32(32);
        // 2036 = 2 frames held in the 14-byte block header plus one frame per remaining byte: 2 +
        // (2048 − 14).
        QTest::newRow("samples per block") << 38 << 2 << quint32(2'036);
        QTest::newRow("coefficient pairs") << 40 << 2 << quint32(7);
        QTest::newRow("fact size") << 74 << 4 << quint32(4);
        QTest::newRow("frames") << 78 << 4 << quint32(285'696);
        QTest::newRow("data size") << 86 << 4 << quint32(kDataSize);
    }
    void headerFields()
    {
        QFETCH(int, offset);
        QFETCH(int, size);
        QFETCH(quint32, value);
        QCOMPARE(le(m_jingle, std::size_t(offset), size), value);
    }

    void coefficients_areTheSevenPredefinedPairsInOrder()
    {
        const int expected[7][2] = {{256, 0},   {512, -256}, {0, 0},     {192, 64},
                                    {240, 0},   {460, -208}, {392, -232}};
        for (int i = 0; i < 7; ++i) {
            // Pairs start at 42, right after the pair count at 40, and take four bytes each.
            const std::size_t at = 42 + std::size_t(i) * 4;
            // Casting to int16_t restores the sign of negative coefficients.
            QCOMPARE(int(std::int16_t(le(m_jingle, at, 2))), expected[i][0]);
            QCOMPARE(int(std::int16_t(le(m_jingle, at + 2, 2))), expected[i][1]);
        }
    }

    void blocks_are140FullAndOneShortWithValidHeaders()
    {
        // The layout adds up: the RIFF file ends where the data chunk ends.
        QCOMPARE(kDataOffset + kDataSize, std::size_t(287'478));
        // 140 × 2048 = 286,720 bytes, leaving 668 for a last, short block.
        QCOMPARE(kDataSize / kBlockAlign, std::size_t(140));
        QCOMPARE(kDataSize % kBlockAlign, std::size_t(668));
        // 668 bytes: a 14-byte header with two frames, then one frame per byte.
        QCOMPARE(140 * 2036 + (668 - 14) + 2, 285'696);

        int blocks = 0;
        // Block starts run 90, 2138, …, up to 90 + 140 × 2048 = 286,810; that last short block is
        // still below the data end, so it is checked too.
        for (std::size_t at = kDataOffset; at < kDataOffset + kDataSize; at += kBlockAlign) {
            ++blocks;
            for (int channel = 0; channel < 2; ++channel) {
                // A block header holds one predictor byte per channel, then a 16-bit delta per
                // channel at +2 and +4.
                const auto predictor = m_jingle.at(at + std::size_t(channel));
                const auto delta = std::int16_t(le(m_jingle, at + 2 + std::size_t(channel) * 2, 2));
                // The predictor must index one of the seven pairs, 0 to 6.
                QVERIFY2(predictor <= 6, qPrintable(QStringLiteral("block %1: predictor %2")
                                                        .arg(blocks).arg(predictor)));
                QVERIFY2(delta >= 16, qPrintable(QStringLiteral("block %1: delta %2")
                                                     .arg(blocks).arg(delta)));
            }
        }
        QCOMPARE(blocks, 141);
    }

    void trailingBytes_areTwoZeros()
    {
        // Offsets 287,478 and 287,479 are the two bytes past the RIFF file's end.
        QCOMPARE(int(m_jingle.at(287'478)), 0);
        QCOMPARE(int(m_jingle.at(287'479)), 0);
    }
};

QTEST_APPLESS_MAIN(TestJingleResource)
#include "tst_jingle_resource.moc"
