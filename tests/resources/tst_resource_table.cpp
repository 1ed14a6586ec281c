// The resource table reader: lookups in a table built from table_test.rc,
// and damaged tables that must yield what precedes the damage and never
// lead to a read outside the image.

#include "platform/resources/ResourceTable.h"
#include "platform/resources/Resources.h"
#include "platform/Error.h"

#include <QTest>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

// Bounds of the resource table linked into this test binary, as a begin and one-past-end pair;
// testImage copies the bytes between them.
extern "C" const std::uint8_t rj_resource_table_begin[];
extern "C" const std::uint8_t rj_resource_table_end[];

using resources::ResourceEntry;
using resources::ResourceId;
using resources::ResourceTable;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes testImage()
{
    // A copy, so tests can cut or overwrite bytes, and so verifyInside can compare entry pointers
    // against the copy rather than the linked table.
    return Bytes(rj_resource_table_begin, rj_resource_table_end);
}

std::string text(std::span<const std::uint8_t> data)
{
    return std::string(data.begin(), data.end());
}

// Writes little-endian, lowest byte first; bytes.at throws on a field past the end instead of
// writing outside the vector.
void put32(Bytes &bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + std::size_t(i)) = std::uint8_t(value >> (8 * i));
}

std::uint32_t get32(const Bytes &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Reads from the highest byte down so the first byte ends lowest: bytes 20 00 00 00 give 32.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes.at(at + std::size_t(i));
    return value;
}

// Start offsets of the records of a well-formed image.
std::vector<std::size_t> recordOffsets(const Bytes &image)
{
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < image.size();) {
        offsets.push_back(at);
        // A record is its header size (at + 4) plus its data size (at + 0), rounded up to 4:
        // header 32 and data 5 give 37, then 40.
        at += get32(image, at + 4) + get32(image, at);
        at = (at + 3) / 4 * 4;
    }
    return offsets;
}

// Every entry's data must lie inside the image it was read from.
void verifyInside(const ResourceTable &table, const Bytes &image)
{
    for (const ResourceEntry &entry : table.entries()) {
        QVERIFY(entry.data.data() >= image.data());
        QVERIFY(entry.data.data() + entry.data.size() <= image.data() + image.size());
    }
}

// A record with ordinal type and name, as windres writes it.
Bytes record(std::uint16_t type, std::uint16_t name, const std::string &data)
{
    // The 32-byte header holds the two sizes, the type and the name as 0xFFFF plus an ordinal,
    // then 16 zero bytes, so the language is 0.
    Bytes r(32, 0);
    put32(r, 0, std::uint32_t(data.size()));
    put32(r, 4, 32);
    const std::uint8_t ids[] = {0xFF, 0xFF, std::uint8_t(type), std::uint8_t(type >> 8),
                                0xFF, 0xFF, std::uint8_t(name), std::uint8_t(name >> 8)};
    std::memcpy(r.data() + 8, ids, sizeof ids);
    r.insert(r.end(), data.begin(), data.end());
    // Pads the data to a multiple of 4, so "abcde" makes a 40-byte record.
    while (r.size() % 4)
        r.push_back(0);
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class TestResourceTable : public QObject
{
    Q_OBJECT

private slots:
    void loadResData_findsByTypeAndId_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");
        // "#300" names the numeric type 300; the row "type only by number" shows that "300"
        // without '#' does not match it.
        QTest::newRow("named type") << 21 << "#300" << "numeric type";
        QTest::newRow("type name in other case") << 22 << "other" << "other type, odd length";
        // An empty resource yields empty data, not an exception.
        QTest::newRow("empty resource") << 7 << "CUSTOM" << "";
    }
    void loadResData_findsByTypeAndId()
    {
        QFETCH(int, id);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(text(resources::LoadResData(id, type.toStdString()))),
                 expected);
    }

    void loadResData_anyLanguage_givesOneOfThem()
    {
        const std::string found = text(resources::LoadResData(20, "CUSTOM"));
        // Two entries share type CUSTOM and id 20 in different languages, and LoadResData is not
        // bound to either.
        QVERIFY2(found == "en-US" || found == "de-DE", found.c_str());
    }

    void loadResData_missing_throws_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("type");
        QTest::newRow("no such id") << 555 << "CUSTOM";
        QTest::newRow("id of another type") << 21 << "CUSTOM";
        QTest::newRow("type only by number") << 21 << "300";
        QTest::newRow("negative id") << -1 << "CUSTOM";
        // If the id were cut to 16 bits this would become 20 and match, so the row checks that it
        // is not.
        QTest::newRow("id beyond 16 bits") << 20 + 65536 << "CUSTOM";
        QTest::newRow("empty type") << 20 << "";
    }
    void loadResData_missing_throws()
    {
        QFETCH(int, id);
        QFETCH(QString, type);
        // A lookup that finds nothing throws platform::Error rather than returning empty data.
        QVERIFY_THROWS_EXCEPTION(platform::Error, resources::LoadResData(id, type.toStdString()));
    }

    void find_byLanguage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("expected"); // empty: not found
        QTest::newRow("U.S. English") << 0x0409 << "en-US";
        QTest::newRow("German") << 0x0407 << "de-DE";
        // Only the 0x0409 and 0x0407 entries exist for id 20, so language 0 does not fall back to
        // either.
        QTest::newRow("neutral") << 0 << "";
    }
    void find_byLanguage()
    {
        QFETCH(int, language);
        QFETCH(QString, expected);
        const ResourceEntry *entry = ResourceTable::executable().find(
            ResourceId::fromText("CUSTOM"), 20, std::uint16_t(language));
        // A null entry becomes an empty QString, matching the empty expected value of the "not
        // found" row.
        QCOMPARE(entry ? QString::fromStdString(text(entry->data)) : QString(), expected);
    }

    void wholeTable_readsEveryEntry()
    {
        const ResourceTable &table = ResourceTable::executable();
        QVERIFY(table.isComplete());
        // Six entries, none of them from the leading record, which yields no entry.
        QCOMPARE(table.entries().size(), std::size_t(6));
        const auto named = std::find_if(table.entries().begin(), table.entries().end(),
                                        [](const ResourceEntry &e) { return !e.name.ordinal; });
        QVERIFY(named != table.entries().end());
        QVERIFY(named->name.name == u"JINGLE");
        QVERIFY(named->type.matches(ResourceId::fromText("CUSTOM")));
    }

    void truncatedAnywhere_keepsWholeRecordsOnly()
    {
        const Bytes image = testImage();
        const std::vector<std::size_t> offsets = recordOffsets(image);
        // Every length from 0 to one byte short of the whole image; the whole image is covered by
        // wholeTable_readsEveryEntry.
        for (std::size_t cut = 0; cut < image.size(); ++cut) {
            // The table reads from this shorter copy, so verifyInside checks against its bounds.
            const Bytes part(image.begin(), image.begin() + std::ptrdiff_t(cut));
            const ResourceTable table(part);
            verifyInside(table, part);
            // A record is read when its header and data end by the cut; the
            // padding after the last one may be missing.
            std::size_t whole = 0;
            // Starts at 1 because offsets[0] is the leading record, which never yields an entry. A
            // record at 32 with header 32 and data 5 counts from cut 69 on, even though its
            // padding ends at 72.
            for (std::size_t i = 1; i < offsets.size(); ++i) {
                const std::size_t dataEnd = offsets[i] + get32(image, offsets[i] + 4)
                                          + get32(image, offsets[i]);
                if (dataEnd <= cut)
                    ++whole;
            }
            QVERIFY2(table.entries().size() == whole,
                     qPrintable(QStringLiteral("cut at %1: %2 entries, %3 whole records")
                                    .arg(cut).arg(table.entries().size()).arg(whole)));
        }
    }

    void damagedRecord_keepsTheEntriesBeforeIt_data()
    {
        QTest::addColumn<int>("record"); // index of the damaged record, 1 = first entry
        QTest::addColumn<int>("field");  // byte offset inside the record
        QTest::addColumn<quint32>("value");
        // Adding this size to the record's offset passes the end of the image, so the reader must
        // stop before the first entry.
        QTest::newRow("huge data size") << 1 << 0 << quint32(0xFFFFFFF0);
        QTest::newRow("data size one past the end") << 3 << 0 << quint32(0x00100000);
        QTest::newRow("huge header size") << 2 << 4 << quint32(0xFFFFFFFF);
        QTest::newRow("header size below its fields") << 1 << 4 << quint32(8);
        QTest::newRow("header cut inside the fixed fields") << 2 << 4 << quint32(36);
        // 33 is not a multiple of 4.
        QTest::newRow("odd header size") << 4 << 4 << quint32(33);
    }
    void damagedRecord_keepsTheEntriesBeforeIt()
    {
        QFETCH(int, record);
        QFETCH(int, field);
        QFETCH(quint32, value);
        Bytes image = testImage();
        const std::vector<std::size_t> offsets = recordOffsets(image);
        // Both .at calls throw if the row names a record or field beyond the image, instead of
        // writing outside it.
        put32(image, offsets.at(std::size_t(record)) + std::size_t(field), value);
        const ResourceTable table(image);
        verifyInside(table, image);
        QVERIFY(!table.isComplete());
        // Record indices count from the leading record, so damage at record n leaves n - 1
        // entries.
        QCOMPARE(table.entries().size(), std::size_t(record - 1));
    }

    void unterminatedStringName_endsAtTheHeader()
    {
        // The first entry's type is the string "CUSTOM" (windres puts named
        // entries first); its terminator and everything after it in the header
        // become letters, so the name runs to the header's end.
        Bytes image = testImage();
        const std::size_t at = recordOffsets(image).at(1);
        const std::size_t headerEnd = at + get32(image, at + 4);
        // Writes the UTF-16 unit 'A' (bytes 'A', 0) from the type field to the header's end, so no
        // zero unit remains.
        for (std::size_t i = at + 8; i < headerEnd; i += 2) {
            image[i] = 'A';
            image[i + 1] = 0;
        }
        const ResourceTable table(image);
        QVERIFY(!table.isComplete());
        QCOMPARE(table.entries().size(), std::size_t(0));
    }

    void handMadeTables_data()
    {
        QTest::addColumn<Bytes>("image");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("complete");
        // A 32-byte record of type 0 and name 0 with no data, in the place of the leading record
        // of a table.
        const Bytes marker = record(0, 0, "");
        Bytes unpaddedEnd = marker;
        const Bytes odd = record(10, 5, "abcde");
        // The odd record is 37 bytes plus 3 of padding; dropping the last 3 removes exactly the
        // padding, leaving 69 bytes.
        unpaddedEnd.insert(unpaddedEnd.end(), odd.begin(), odd.end() - 3);
        Bytes twoEntries = marker;
        for (const Bytes &r : {record(10, 1, "one"), record(10, 2, "")})
            twoEntries.insert(twoEntries.end(), r.begin(), r.end());
        Bytes trailingGarbage = twoEntries;
        // Seven bytes cannot hold even the two 4-byte sizes of a record header, so they make the
        // table incomplete.
        trailingGarbage.insert(trailingGarbage.end(), {1, 2, 3, 4, 5, 6, 7});

        // An empty image counts as a complete table with no entries.
        QTest::newRow("nothing") << Bytes{} << 0 << true;
        QTest::newRow("marker only") << marker << 0 << true;
        QTest::newRow("seven stray bytes") << Bytes{1, 2, 3, 4, 5, 6, 7} << 0 << false;
        QTest::newRow("last data without padding") << unpaddedEnd << 1 << true;
        QTest::newRow("two entries, one empty") << twoEntries << 2 << true;
        QTest::newRow("stray bytes after entries") << trailingGarbage << 2 << false;
    }
    void handMadeTables()
    {
        QFETCH(Bytes, image);
        QFETCH(int, entries);
        QFETCH(bool, complete);
        const ResourceTable table(image);
        verifyInside(table, image);
        QCOMPARE(table.entries().size(), std::size_t(entries));
        QCOMPARE(table.isComplete(), complete);
    }

    void handMadeTable_oddLengthStringName_isAlignedAndFound()
    {
        // Type "AB" and name "XYZ" as strings: 8 + 6 + 8 = 22 bytes, padded
        // to 24 before the fixed fields; header 40 bytes.
        Bytes r(40, 0);
        put32(r, 0, 3);
        put32(r, 4, 40);
        // Seven UTF-16 units with the implicit terminator, 14 bytes, filling offsets 8 to 22; 22
        // and 23 stay zero as padding.
        const char16_t names[] = u"AB\0XYZ";
        std::memcpy(r.data() + 8, names, sizeof names);
        // The language is 6 bytes into the fixed fields, written low byte first.
        r[24 + 6] = 0x09; // language 0x0409
        r[24 + 7] = 0x04;
        // Data size 3 takes "odd"; the zero byte pads the record to 44.
        r.insert(r.end(), {'o', 'd', 'd', 0});
        const ResourceTable table(r);
        QVERIFY(table.isComplete());
        QCOMPARE(table.entries().size(), std::size_t(1));
        const ResourceEntry &entry = table.entries().front();
        QVERIFY(entry.type.name == u"AB");
        QVERIFY(entry.name.name == u"XYZ");
        QCOMPARE(int(entry.language), 0x0409);
        QCOMPARE(text(entry.data), std::string("odd"));
        // An ordinal id 0 does not match the string name XYZ, so find returns null.
        QVERIFY(!table.find(ResourceId::fromText("AB"), 0));
    }
};

// Runs the slots without creating a QApplication.
QTEST_APPLESS_MAIN(TestResourceTable)
#include "tst_resource_table.moc"
