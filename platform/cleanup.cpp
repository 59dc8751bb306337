#include "platform/cleanup.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/host_calls.h"

namespace host {
namespace {

// A handler may only touch what it can read without locks or allocation, so
// the names live in fixed slots. A run has a scratch file and a replacement
// file at a time, and keeps those it failed to remove until it ends.
constexpr int kSlots = 16;
constexpr size_t kNameSize = 8192;
char names[kSlots][kNameSize];
std::atomic<bool> used[kSlots];

void RemoveTracked(int signal) {
  for (int i = 0; i < kSlots; ++i) {
    if (used[i].load()) ::unlink(names[i]);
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
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::atexit(RemoveTemporaries);
}

}  // namespace

HoldSignals::HoldSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

HoldSignals::~HoldSignals() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void TrackTemporary(const std::string& hostPath) {
  if (hostPath.size() >= kNameSize) return;
  HoldSignals hold;
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    if (!used[i].load()) {
      std::memcpy(names[i], hostPath.c_str(), hostPath.size() + 1);
      used[i].store(true);
      return;
    }
  }
}

void ForgetTemporary(const std::string& hostPath) {
  HoldSignals hold;
  for (int i = 0; i < kSlots; ++i) {
    if (used[i].load() && hostPath == names[i]) {
      used[i].store(false);
      return;
    }
  }
}

void RemoveTemporaries() {
  HoldSignals hold;
  for (int i = 0; i < kSlots; ++i) {
    if (used[i].load()) {
      calls.unlink(names[i]);
      used[i].store(false);
    }
  }
}

}  // namespace host
