// Opening entries of a held directory so that what is opened is what stands
// at the name now, never what a link there names.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/host/error_or.h"
#include "platform/host/fd.h"
#include "platform/host/held_dir.h"
#include "platform/host/host_path.h"

namespace host {

// A name that is not there; any other failure means the host cannot tell,
// and guessing "missing" could make a lookup settle on another entry.
inline bool IsMissing(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// `name` of `dirFd` opened O_PATH, a link there not followed.
Fd OpenPathAt(int dirFd, const char* name, int extra = 0);

// Opens `name` of `dirFd` with `flags` (O_NOFOLLOW and O_CLOEXEC added, so a
// link there gives ELOOP), and describes what it opened.
struct OpenedEntry {
  Fd fd;
  struct stat st = {};
};
ErrorOr<OpenedEntry> OpenAndDescribe(int dirFd, const std::string& name, int flags);

// The entry `name` of `dir` as it stands now, opened for I/O with `flags`
// (O_NOFOLLOW and O_CLOEXEC added), and what it is: a link there is not
// followed (ELOOP), and an entry of another user than the directory's owner
// is refused (ENOENT) unless root owns the directory.
ErrorOr<OpenedEntry> OpenInDir(const HeldDir& dir, const std::string& name, int flags);

// `dir` opened for reading its entries or for fsync.
ErrorOr<Fd> OpenForListing(const HeldDir& dir);

// The subdirectory `name` of the directory open as `dirFd` (whose host path
// is `dirHost`), which its listing shows as a directory (no link), opened
// for reading its entries (only held, O_PATH, when it may not be read) and
// described: what a walk into it needs, in one open and one fstat. Whatever
// stands at `name` now that is not a directory gives ENOTDIR (a link:
// ELOOP); nothing there, ENOENT.
ErrorOr<HeldDir> OpenListedDirectory(int dirFd, const HostPath& dirHost,
                                     const std::string& name);

}  // namespace host
