/*
 * Looks up a resource by type text and numeric id in the table linked into this executable, and
 * returns a copy of its bytes, throwing when none matches.
 */
#include "platform/resources/Resources.h"

#include "platform/resources/ResourceTable.h"
#include "platform/Error.h"

namespace resources {

std::vector<std::uint8_t> LoadResData(int id, const std::string &type)
{
    const ResourceEntry *entry = nullptr;
    // Ids outside 0..65535 cannot name a resource and are reported as not found.
    if (id >= 0 && id <= 0xFFFF) {
        entry = ResourceTable::executable().find(ResourceId::fromText(type),
                                                 static_cast<std::uint16_t>(id));
    }
    if (!entry)
        throw platform::Error("Resource with identifier '" + std::to_string(id)
                             + "' not found");
    return {entry->data.begin(), entry->data.end()};
}

} // namespace resources
