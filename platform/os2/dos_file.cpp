// DosOpen, DosClose: the existence test of a file, with deny-write sharing.
// DosDelete: deleting one file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/host/entry_attributes.h"
#include "platform/host/fd.h"
#include "platform/host/resolve.h"
#include "platform/host/share.h"
#include "platform/os2.h"
#include "platform/os2/os2_error.h"

namespace {

APIRET FromErrno(int error) { return host::Os2Error(error, ERROR_OPEN_FAILED); }

// Each handle DosOpen gave out holds the directory its file was found in, so
// that a later call on a path in that directory acts on the same directory.
std::map<HFILE, host::DirectoryHold>& OpenFiles() {
  static std::map<HFILE, host::DirectoryHold> files;
  return files;
}

}  // namespace

APIRET DosOpen(PCSZ fileName, PHFILE file, PULONG action, ULONG /*size*/,
               ULONG /*attribute*/, ULONG openFlags, ULONG openMode,
               PEAOP2 /*eas*/) {
  if (fileName == nullptr || file == nullptr) return ERROR_INVALID_PARAMETER;
  // Only what the utility needs: an existing file, opened for reading.
  if (openFlags != (OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW) ||
      (openMode & 0x7) != OPEN_ACCESS_READONLY) {
    return ERROR_INVALID_PARAMETER;
  }
  const host::ErrorOr<host::Resolved> lookup = host::Resolve(fileName, host::Follow::Last);
  if (!lookup) return FromErrno(lookup.error().value());
  const host::Resolved& found = *lookup;
  if (found.state == host::Lookup::DirMissing) return ERROR_PATH_NOT_FOUND;
  if (found.state == host::Lookup::LastMissing) return ERROR_OPEN_FAILED;
  if (!S_ISREG(found.st.st_mode)) return ERROR_ACCESS_DENIED;

  host::ErrorOr<host::Fd> fd =
      host::OpenFound(found, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd) return FromErrno(fd.error().value());
  const ULONG share = openMode & 0x70;
  if ((share == OPEN_SHARE_DENYWRITE || share == OPEN_SHARE_DENYREADWRITE) &&
      host::OpenForWritingElsewhere(fd->get())) {
    return ERROR_SHARING_VIOLATION;
  }
  if (action != nullptr) *action = 1;  // FILE_EXISTED
  *file = static_cast<HFILE>(fd->Release());
  OpenFiles()[*file] = host::DirectoryHold(found.dirKey(), found.dir);
  return NO_ERROR;
}

APIRET DosClose(HFILE file) {
  OpenFiles().erase(file);
  if (host::calls.close(static_cast<int>(file)) != 0) return ERROR_INVALID_HANDLE;
  return NO_ERROR;
}

namespace {

// Why `name` in `dirFd` is not a file DosDelete may remove, or NO_ERROR.
// Attributes follow a link, as everywhere: a link to a directory or to a
// read-only file is refused like them. A device node is not a file to
// delete; a link to one is.
APIRET DeleteRefusal(int dirFd, const std::string& name) {
  struct stat entry, target;
  if (host::calls.fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : FromErrno(errno);
  }
  const bool resolves = host::calls.fstatat(dirFd, name.c_str(), &target, 0) == 0;
  // Only a link that leads nowhere is judged as itself; when the host cannot
  // tell what a link names, it may name a read-only file or a directory.
  if (!resolves && errno != ENOENT && errno != ELOOP) return FromErrno(errno);
  const struct stat& what = resolves ? target : entry;
  if (S_ISDIR(what.st_mode) || host::IsReadOnlyFile(what) ||
      S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode)) {
    return ERROR_ACCESS_DENIED;
  }
  return NO_ERROR;
}

}  // namespace

APIRET DosDelete(PCSZ fileName) {
  if (fileName == nullptr) return ERROR_INVALID_PARAMETER;
  // The last name is not followed: a link is judged and removed as the link
  // it is, through the directory the lookup holds.
  const host::ErrorOr<host::Resolved> lookup =
      host::Resolve(fileName, host::Follow::NotLast);
  if (!lookup) return FromErrno(lookup.error().value());
  const host::Resolved& found = *lookup;
  if (found.state == host::Lookup::DirMissing) return ERROR_PATH_NOT_FOUND;
  if (found.state == host::Lookup::LastMissing) return ERROR_FILE_NOT_FOUND;
  const int dirFd = found.dir.fd.get();
  if (APIRET refusal = DeleteRefusal(dirFd, found.name)) return refusal;
  if (host::calls.unlinkat(dirFd, found.name.c_str(), 0) != 0) {
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : FromErrno(errno);
  }
  return NO_ERROR;
}
