// Files this process is creating and has not yet put in place: removed if the
// process is stopped by SIGINT or SIGTERM, and, where removing one failed
// before, tried once more when the process ends, so that a run leaves nothing
// behind.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

#include "platform/host/error_or.h"
#include "platform/host/fd.h"

namespace host {

// The slot of a file that could not be tracked (no slot free, a name too
// long to keep): the normal path still removes it or puts it in place, but
// a stop does not.
constexpr int kUntracked = -1;

// A file this process created, and the slot it is tracked by.
struct CreatedFile {
  Fd fd;
  int slot = kUntracked;
};

// Creates the file `name` in the directory open as `dirFd`, exclusively and
// never through a symbolic link (O_EXCL refuses one, dangling or not, in the
// name's place), opened with `access` and made with `mode`, and tracks it:
// both under one hold of the signals, so that a stop between them cannot
// leave the file behind. Removal goes through a duplicate of `dirFd`,
// whatever its path comes to name meanwhile.
ErrorOr<CreatedFile> CreateTracked(int dirFd, const std::string& name, int access, mode_t mode);
// The file of `slot` is in place or removed: no longer ours to remove.
void ForgetTemporary(int slot);
// Removes every file still tracked that this process made (not those of a
// parent it was forked from) and forgets it. Runs when the process exits.
void RemoveTemporaries();

// Holds SIGINT and SIGTERM back while it lives: around creating a file and
// tracking it, or putting it in place and forgetting it, so that the handler
// never misses a file of ours nor removes a name that is no longer ours. A
// hold inside another asks the host for nothing.
class HoldSignals {
 public:
  HoldSignals();
  ~HoldSignals();
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace host
