// Starting the write-back of a file while it is being written, so that the
// disk works while the rest is written and the fsync at the end has little
// left to wait for.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <system_error>

namespace host {

// Every kStep bytes written to `fd`, asks the kernel to start writing those
// bytes back (sync_file_range, waiting for nothing). This makes nothing
// durable: the fsync is still what does.
class WriteBack {
 public:
  static constexpr off_t kStep = off_t(1) << 22;

  // For the file open as `fd`, which the caller owns, written from its start.
  explicit WriteBack(int fd) : fd_(fd) {}

  // `size` more bytes have been written. The error of a device that failed
  // the write-back, which the write must report: the data will not get to
  // the disk. A host that refuses the call (a file system or descriptor that
  // does not take it) only loses the head start, and is not asked again.
  std::error_code Wrote(size_t size);

 private:
  int fd_;
  off_t written_ = 0;
  off_t started_ = 0;  // of written_, how much has had its write-back started
  bool on_ = true;
};

}  // namespace host
