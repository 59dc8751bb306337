// A file opened by DosOpen as the existence test opens it, closed by
// DosClose when the owner goes away. While it is open, the platform takes
// paths in its directory to mean the directory it was found in.
#pragma once

#include <string>
#include <utility>

#include "platform/os2.h"

// Opens `path` as the existence test does: an existing file only, read-only,
// denying others write access. The caller closes `file` on success.
inline APIRET OpenExistingFile(const std::string& path, HFILE& file) {
  ULONG action = 0;
  return DosOpen(path.c_str(), &file, &action, 0, FILE_NORMAL,
                 OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                 OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr);
}

class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile& operator=(OpenFile&& other) noexcept {
    if (this != &other) {
      Close();
      file_ = std::exchange(other.file_, 0);
      open_ = std::exchange(other.open_, false);
    }
    return *this;
  }
  ~OpenFile() { Close(); }

  // Opens `path` by OpenExistingFile.
  APIRET Open(const std::string& path) {
    Close();
    const APIRET rc = OpenExistingFile(path, file_);
    open_ = rc == NO_ERROR;
    return rc;
  }
  bool open() const { return open_; }
  void Close() {
    if (open_) DosClose(file_);
    open_ = false;
  }

 private:
  HFILE file_ = 0;
  bool open_ = false;
};
