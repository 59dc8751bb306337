// Reading a small host file (a configuration or kernel table) whole.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/host/error_or.h"

namespace host {

struct SmallFile {
  std::string content;
  struct stat st = {};  // the file that was read
};

// The content of the regular file at host path `path`, found by the lookup
// from held directories (no step into another user's files). Anything else
// is refused without waiting on it: a FIFO or a device (EINVAL), a file of
// more than `cap` bytes (EFBIG).
ErrorOr<SmallFile> ReadSmallFile(const std::string& path, size_t cap);

}  // namespace host
