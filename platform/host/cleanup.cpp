#include "platform/host/cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_calls.h"

namespace host {
namespace {

// A handler may only touch what it can read without locks or allocation, so
// the files live in fixed slots: a held descriptor of the directory and the
// name in it. A run has a scratch file and a replacement file at a time, and
// keeps those it failed to remove until it ends.
constexpr int kSlots = 16;
constexpr size_t kNameSize = 256;
char names[kSlots][kNameSize];
int dirs[kSlots];
std::atomic<bool> used[kSlots];

void RemoveTracked(int signal) {
  for (int i = 0; i < kSlots; ++i) {
    if (used[i].load()) ::unlinkat(dirs[i], names[i], 0);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action = {};
  action.sa_handler = RemoveTracked;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  calls.sigaction(SIGINT, &action, nullptr);
  calls.sigaction(SIGTERM, &action, nullptr);
  std::atexit(RemoveTemporaries);
}

void Free(int slot) {
  used[slot].store(false);
  calls.close(dirs[slot]);
}

}  // namespace

// How many holds this thread is inside: only the outermost changes the mask.
static thread_local int holds = 0;

HoldSignals::HoldSignals() {
  if (holds++ > 0) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  calls.sigprocmask(SIG_BLOCK, &set, &saved_);
}

HoldSignals::~HoldSignals() {
  if (--holds > 0) return;
  calls.sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

int TrackTemporary(int dirFd, const std::string& name) {
  if (name.size() >= kNameSize) return -1;
  HoldSignals hold;
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    if (used[i].load()) continue;
    const int dir = calls.dup(dirFd);
    if (dir < 0) return -1;
    dirs[i] = dir;
    std::memcpy(names[i], name.c_str(), name.size() + 1);
    used[i].store(true);
    return i;
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  HoldSignals hold;
  if (used[slot].load()) Free(slot);
}

void RemoveTemporaries() {
  HoldSignals hold;
  for (int i = 0; i < kSlots; ++i) {
    if (used[i].load()) {
      calls.unlinkat(dirs[i], names[i], 0);
      Free(i);
    }
  }
}

}  // namespace host
