// Makes one directory unreadable through the host call table: permissions
// do not stop root, so a test refuses the open that would read its entries
// instead. Looking names up in it (search) still works, as with mode 0311.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/host/host_calls.h"

namespace testing_support {

namespace unreadable_detail {
inline dev_t device = 0;
inline ino_t inode = 0;
inline bool every = false;

// Refuses to open the directory for reading, whether as "." of a descriptor
// of it or by its name in its parent.
inline int OpenAt(int dir, const char* path, int flags, mode_t mode) {
  const bool listing = (flags & O_PATH) == 0 && (flags & O_DIRECTORY) != 0;
  const int fd = host::kRealCalls.openat(dir, path, flags, mode);
  struct stat st;
  if (listing && fd >= 0 && host::kRealCalls.fstat(fd, &st) == 0 &&
      (every || (st.st_dev == device && st.st_ino == inode))) {
    host::kRealCalls.close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}
}  // namespace unreadable_detail

// From now on the directory at host path `path` cannot be listed ("" for
// every directory). The test restores host::calls afterwards.
inline void MakeUnreadable(const std::string& path) {
  unreadable_detail::every = path.empty();
  struct stat st = {};
  if (!path.empty()) stat(path.c_str(), &st);
  unreadable_detail::device = st.st_dev;
  unreadable_detail::inode = st.st_ino;
  host::calls.openat = unreadable_detail::OpenAt;
}

}  // namespace testing_support
