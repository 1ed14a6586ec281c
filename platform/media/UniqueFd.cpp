/*
 * Closes the owned descriptor on destruction or move-assignment; release() hands it out and leaves
 * -1, meaning none.
 */
#include "platform/media/UniqueFd.h"

#include <unistd.h>
#include <utility>

namespace media {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int UniqueFd::release()
{
    return std::exchange(m_fd, -1);
}

} // namespace media
