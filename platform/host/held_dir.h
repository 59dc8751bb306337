// A directory that a lookup holds, and the rule for stepping out of one.
#pragma once

#include <sys/stat.h>

#include "platform/host/fd.h"
#include "platform/host/host_path.h"

namespace host {

// A directory held open (O_PATH, or for reading when a listing opened it)
// for looking names up in it and acting on them, as it was when the walk
// entered it. Copies share the descriptor.
struct HeldDir {
  SharedDirFd fd;
  struct stat st = {};
  HostPath host;  // its host path, for messages only

  HeldDir Copy() const { return *this; }
};

// True when moving from `from` (a directory, or a link being followed) to
// `to` would step into another user's files: from a directory or link that a
// user other than root owns to something that a different user owns.
inline bool UnsafeStep(const struct stat& from, const struct stat& to) {
  return from.st_uid != 0 && from.st_uid != to.st_uid;
}

// True when `a` and `b` describe the same file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace host
