// Files this process is creating and has not yet put in place: removed if the
// process is stopped by SIGINT or SIGTERM, and, where removing one failed
// before, tried once more when the process ends, so that a run leaves nothing
// behind.
#pragma once

#include <signal.h>

#include <string>

namespace host {

// Tracks the file `name` of the directory open as `dirFd` (the descriptor is
// duplicated: removal goes through that directory, whatever its path comes
// to name meanwhile). Returns the slot to forget it by, or -1 when no slot
// was free.
int TrackTemporary(int dirFd, const std::string& name);
void ForgetTemporary(int slot);
// Removes every file still tracked and forgets it. Runs when the process
// exits.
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
