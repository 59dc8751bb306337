// Giving a file the owner and group of another.
#pragma once

#include <sys/stat.h>

#include <system_error>

namespace host {

// Gives the file open as `fd` the owner and group of `like`, as far as this
// process may: root may give both, a user only a group of their own, so
// where the pair is refused the group alone is given. Returns the error of
// the last attempt that failed, and nothing when the pair was given.
std::error_code GiveOwner(int fd, const struct stat& like);

}  // namespace host
