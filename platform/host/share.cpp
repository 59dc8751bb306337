#include "platform/host/share.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

#include "platform/host/host_calls.h"

namespace host {
namespace {

// While we hold a lease, a process that opens the file for writing makes the
// kernel send us SIGIO, whose default action ends the process. The lease is
// given back at once, so the signal is ignored for that moment.
class IgnoreLeaseBreaks {
 public:
  IgnoreLeaseBreaks() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    calls.sigaction(SIGIO, &ignore, &saved_);
  }
  ~IgnoreLeaseBreaks() {
    int error = errno;
    calls.sigaction(SIGIO, &saved_, nullptr);
    errno = error;
  }

 private:
  struct sigaction saved_;
};

}  // namespace

bool OpenForWritingElsewhere(int fd) {
  IgnoreLeaseBreaks ignore;
  if (calls.setlease(fd, F_RDLCK) == 0) {
    // Only the answer was wanted: holding the lease would make another
    // process's open for writing wait on us, and our own open for writing
    // would break it. A lease that cannot be given back counts as a refusal,
    // so that the caller closes the descriptor, which ends the lease.
    return calls.setlease(fd, F_UNLCK) != 0;
  }
  return errno == EAGAIN;
}

}  // namespace host
