/*
 * Out-of-line reset: takes the new number and closes the old one unless they are equal.
 */
#include "Foundation/FileDescriptor.h"

#include <unistd.h>

namespace tarvona {

void UniqueFd::reset(int fd) noexcept
{
    const int old = std::exchange(fd_, fd);
    if (old >= 0 && old != fd) (void)::close(old);
}

} // namespace tarvona
