#include "platform/share.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/host_calls.h"

namespace host {

bool OpenForWritingElsewhere(int fd) {
  if (calls.setlease(fd, F_RDLCK) == 0) {
    // Only the answer was wanted: holding the lease would make another
    // process's open for writing wait on us.
    calls.setlease(fd, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
}

}  // namespace host
