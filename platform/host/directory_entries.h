// A directory's entries as getdents64 gives them, in the host's order: read
// in blocks through the host call table, or replayed from a read that a
// lookup made before, so that one directory is read from the kernel once
// however many of the program's calls look at it in a row.
#pragma once

#include <dirent.h>

#include <memory>
#include <system_error>
#include <vector>

#include "platform/host/fd.h"

namespace host {

class EntryReader {
 public:
  EntryReader() = default;
  // Reads the directory open as `fd`, which stays the caller's, from where
  // its offset stands.
  static EntryReader Borrowing(int fd);
  // The same, owning `fd`.
  static EntryReader Owning(Fd fd);
  // Replays `kept`, and ends with its error when the read it kept failed.
  static EntryReader Replaying(KeptEntries kept);

  // The next entry; nullptr at the end, or when a read failed (error()
  // tells which).
  const struct dirent64* Next();
  std::error_code error() const { return error_; }

 private:
  bool Refill();

  Fd owned_;
  int fd_ = -1;
  KeptEntries kept_;
  bool replaying_ = false;
  std::unique_ptr<char[]> buffer_;
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
  bool ended_ = false;
  std::error_code error_;
};

}  // namespace host
