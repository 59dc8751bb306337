// A directory opened with opendir and closed by its owner on every path out
// of a test: for reading a directory in the host's own order beside what the
// program lists.
#pragma once

#include <dirent.h>

#include <string>
#include <utility>

namespace testing_support {

class DirStream {
 public:
  explicit DirStream(const std::string& path) : dir_(opendir(path.c_str())) {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir_ != nullptr) closedir(dir_);
  }

  DIR* get() const { return dir_; }
  bool valid() const { return dir_ != nullptr; }

 private:
  DIR* dir_ = nullptr;
};

}  // namespace testing_support
