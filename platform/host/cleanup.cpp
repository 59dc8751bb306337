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
// the files live in fixed slots: a held descriptor of the directory, the
// name in it, and the process that made it. A run has a scratch file and a
// replacement file at a time, and keeps those it failed to remove until it
// ends.
constexpr int kSlots = 16;
constexpr size_t kNameSize = 256;
char names[kSlots][kNameSize];
int dirs[kSlots];
pid_t owners[kSlots];
std::atomic<bool> used[kSlots];

// A child forked from this process inherits the slots, but the files are
// its parent's: as git's tempfile does, only the process that made a file
// removes it.
bool Ours(int slot, pid_t self) { return used[slot].load() && owners[slot] == self; }

void RemoveTracked(int signal) {
  const pid_t self = ::getpid();
  for (int i = 0; i < kSlots; ++i) {
    if (Ours(i, self)) ::unlinkat(dirs[i], names[i], 0);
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

namespace {

// Tracks the file `name` of the directory open as `dirFd`; its slot, or
// kUntracked.
int Track(int dirFd, const std::string& name) {
  if (name.size() >= kNameSize) return kUntracked;
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    if (used[i].load()) continue;
    const int dir = calls.dup(dirFd);
    if (dir < 0) return kUntracked;
    dirs[i] = dir;
    owners[i] = calls.getpid();
    std::memcpy(names[i], name.c_str(), name.size() + 1);
    used[i].store(true);
    return i;
  }
  return kUntracked;
}

}  // namespace

ErrorOr<CreatedFile> CreateTracked(int dirFd, const std::string& name, int access, mode_t mode) {
  HoldSignals hold;
  CreatedFile created;
  created.fd = Fd(RetryOnIntr([&] {
    return calls.openat(dirFd, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode);
  }));
  if (!created.fd.valid()) return LastError();
  created.slot = Track(dirFd, name);
  return created;
}

void ForgetTemporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  HoldSignals hold;
  if (used[slot].load()) Free(slot);
}

void RemoveTemporaries() {
  HoldSignals hold;
  const pid_t self = calls.getpid();
  for (int i = 0; i < kSlots; ++i) {
    if (!used[i].load()) continue;
    if (owners[i] == self) calls.unlinkat(dirs[i], names[i], 0);
    Free(i);
  }
}

}  // namespace host
