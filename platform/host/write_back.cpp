#include "platform/host/write_back.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/host/error_or.h"
#include "platform/host/host_calls.h"

namespace host {

std::error_code WriteBack::Wrote(size_t size) {
  written_ += off_t(size);
  if (!on_ || written_ - started_ < kStep) return {};
  const int rc = calls.sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
  started_ = written_;
  if (rc == 0) return {};
  if (errno == EIO || errno == ENOSPC) return LastError();
  on_ = false;
  return {};
}

}  // namespace host
