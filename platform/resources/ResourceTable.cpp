#include "platform/resources/ResourceTable.h"

#include <algorithm>

// The table of this executable, placed by the object library that
// resources/CMakeLists.txt makes from the resource script.
extern "C" const std::uint8_t rj_resource_table_begin[];
extern "C" const std::uint8_t rj_resource_table_end[];

namespace resources {

namespace {

char16_t asciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// A cursor that only ever reads inside [begin, end) of the image.
class Reader
{
public:
    Reader(std::span<const std::uint8_t> image, std::size_t pos, std::size_t end)
        : m_image(image), m_pos(pos), m_end(end)
    {
    }

    std::size_t pos() const { return m_pos; }

    bool u16(std::uint16_t &out)
    {
        if (m_end - m_pos < 2)
            return false;
        out = static_cast<std::uint16_t>(m_image[m_pos] | (m_image[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }

    bool u32(std::uint32_t &out)
    {
        std::uint16_t lo = 0, hi = 0;
        if (m_end - m_pos < 4 || !u16(lo) || !u16(hi))
            return false;
        out = static_cast<std::uint32_t>(lo) | (static_cast<std::uint32_t>(hi) << 16);
        return true;
    }

    // A type or name field: 0xFFFF and an ordinal, or a NUL-terminated UTF-16 string.
    bool id(ResourceId &out)
    {
        std::uint16_t first = 0;
        if (!u16(first))
            return false;
        if (first == 0xFFFF) {
            std::uint16_t ordinal = 0;
            if (!u16(ordinal))
                return false;
            out = ResourceId::fromOrdinal(ordinal);
            return true;
        }
        std::u16string name;
        for (std::uint16_t c = first; c != 0;) {
            name.push_back(static_cast<char16_t>(c));
            if (!u16(c))
                return false;
        }
        out = ResourceId{std::nullopt, std::move(name)};
        return true;
    }

    // Skips to the next multiple of 4 counted from the start of the image.
    bool align4(std::size_t recordStart)
    {
        const std::size_t misalign = (m_pos - recordStart) % 4;
        if (misalign == 0)
            return true;
        const std::size_t skip = 4 - misalign;
        if (m_end - m_pos < skip)
            return false;
        m_pos += skip;
        return true;
    }

private:
    std::span<const std::uint8_t> m_image;
    std::size_t m_pos;
    std::size_t m_end;
};

} // namespace

ResourceId ResourceId::fromText(std::string_view text)
{
    if (text.size() > 1 && text.front() == '#') {
        unsigned value = 0;
        bool digits = true;
        for (char c : text.substr(1)) {
            if (c < '0' || c > '9' || value > 0xFFFF) {
                digits = false;
                break;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (digits && value <= 0xFFFF)
            return fromOrdinal(static_cast<std::uint16_t>(value));
    }
    ResourceId id;
    // The type names the program asks for are ASCII; other bytes are taken as Latin-1.
    for (unsigned char c : text)
        id.name.push_back(static_cast<char16_t>(c));
    return id;
}

bool ResourceId::matches(const ResourceId &other) const
{
    if (ordinal || other.ordinal)
        return ordinal == other.ordinal;
    return std::equal(name.begin(), name.end(), other.name.begin(), other.name.end(),
                      [](char16_t a, char16_t b) { return asciiUpper(a) == asciiUpper(b); });
}

ResourceTable::ResourceTable(std::span<const std::uint8_t> image)
{
    std::size_t pos = 0;
    const std::size_t size = image.size();
    while (pos < size) {
        // The records start on 4-byte boundaries; trailing padding ends the table.
        if (size - pos < 8)
            return;
        Reader fixed(image, pos, size);
        std::uint32_t dataSize = 0, headerSize = 0;
        fixed.u32(dataSize);
        fixed.u32(headerSize);
        if (headerSize < 8 + 4 + 4 + 16 || headerSize > size - pos
            || dataSize > size - pos - headerSize)
            return;

        // Everything of the header is read inside its declared size.
        Reader header(image, fixed.pos(), pos + headerSize);
        ResourceEntry entry;
        if (!header.id(entry.type) || !header.id(entry.name) || !header.align4(pos)
            || !header.u32(entry.dataVersion) || !header.u16(entry.memoryFlags)
            || !header.u16(entry.language) || !header.u32(entry.version)
            || !header.u32(entry.characteristics))
            return;

        const std::size_t dataStart = pos + headerSize;
        entry.data = image.subspan(dataStart, dataSize);

        // The leading empty record only marks the file as a 32-bit table.
        const bool marker = dataSize == 0 && entry.type.ordinal == 0 && entry.name.ordinal == 0;
        if (!marker)
            m_entries.push_back(std::move(entry));

        const std::size_t next = dataStart + dataSize;
        const std::size_t padded = next + (4 - next % 4) % 4;
        pos = std::min(padded, size);
    }
    m_complete = true;
}

const ResourceEntry *ResourceTable::find(const ResourceId &type, std::uint16_t id,
                                         std::optional<std::uint16_t> language) const
{
    const ResourceId name = ResourceId::fromOrdinal(id);
    for (const ResourceEntry &entry : m_entries) {
        if (entry.type.matches(type) && entry.name.matches(name)
            && (!language || *language == entry.language))
            return &entry;
    }
    return nullptr;
}

const ResourceTable &ResourceTable::executable()
{
    static const ResourceTable table(std::span<const std::uint8_t>(
        rj_resource_table_begin,
        static_cast<std::size_t>(rj_resource_table_end - rj_resource_table_begin)));
    return table;
}

} // namespace resources
