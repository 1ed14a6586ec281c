#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace resources {

// The type or the name of a resource: a 16-bit ordinal or a UTF-16 string.
struct ResourceId
{
    std::optional<std::uint16_t> ordinal;
    std::u16string name;

    static ResourceId fromOrdinal(std::uint16_t value) { return {value, {}}; }
    // Like the classic loader, "#123" names the ordinal 123.
    static ResourceId fromText(std::string_view text);

    // String names compare without regard to ASCII case, as the classic loader does.
    bool matches(const ResourceId &other) const;
};

struct ResourceEntry
{
    ResourceId type;
    ResourceId name;
    std::uint16_t language = 0;
    std::uint16_t memoryFlags = 0;
    std::uint32_t dataVersion = 0;
    std::uint32_t version = 0;
    std::uint32_t characteristics = 0;
    std::span<const std::uint8_t> data; // points into the table's image
};

// A resource table in the binary .res format: a sequence of records, each a
// header (data size, header size, type, name, data version, memory flags,
// language, version, characteristics) followed by its data, both padded to
// 4 bytes. Reading stops at the first record that does not fit inside the
// image, so a damaged table yields the entries before the damage and never
// leads to a read outside the image. The image must outlive the table.
class ResourceTable
{
public:
    explicit ResourceTable(std::span<const std::uint8_t> image);

    const std::vector<ResourceEntry> &entries() const { return m_entries; }
    // Whether every byte of the image was read as well-formed records.
    bool isComplete() const { return m_complete; }

    // The entry of the given type and numeric name; without a language, the
    // first entry in the table of any language. Null when there is none.
    const ResourceEntry *find(const ResourceId &type, std::uint16_t id,
                              std::optional<std::uint16_t> language = std::nullopt) const;

    // The table linked into this executable (see resources/CMakeLists.txt).
    static const ResourceTable &executable();

private:
    std::vector<ResourceEntry> m_entries;
    bool m_complete = false;
};

} // namespace resources
