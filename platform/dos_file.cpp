// DosOpen, DosClose: the existence test of a file, with deny-write sharing.
// DosDelete: deleting one file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/entry_attributes.h"
#include "platform/fd.h"
#include "platform/os2.h"
#include "platform/os2_error.h"
#include "platform/path_map.h"
#include "platform/share.h"

namespace {

APIRET FromErrno(int error) { return host::Os2Error(error, ERROR_OPEN_FAILED); }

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
  host::MappedPath mapped = host::MapPath(fileName);
  if (mapped.state == host::Lookup::DirMissing) return ERROR_PATH_NOT_FOUND;
  if (mapped.state == host::Lookup::LastMissing) return ERROR_OPEN_FAILED;
  if (mapped.state == host::Lookup::Failed) return FromErrno(mapped.error);

  host::Fd fd(host::RetryOnIntr([&] {
    return host::calls.open(mapped.host.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  }));
  if (!fd.valid()) return FromErrno(errno);
  struct stat st;
  if (host::calls.fstat(fd.get(), &st) != 0) return FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  const ULONG share = openMode & 0x70;
  if ((share == OPEN_SHARE_DENYWRITE || share == OPEN_SHARE_DENYREADWRITE) &&
      host::OpenForWritingElsewhere(fd.get())) {
    return ERROR_SHARING_VIOLATION;
  }
  if (action != nullptr) *action = 1;  // FILE_EXISTED
  *file = static_cast<HFILE>(fd.Release());
  return NO_ERROR;
}

APIRET DosClose(HFILE file) {
  if (host::calls.close(static_cast<int>(file)) != 0) return ERROR_INVALID_HANDLE;
  return NO_ERROR;
}

namespace {

// The directory part and the last name of a host path.
void SplitHostPath(const std::string& path, std::string& dir, std::string& name) {
  const size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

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
  host::MappedPath mapped = host::MapPath(fileName);
  if (mapped.state == host::Lookup::DirMissing) return ERROR_PATH_NOT_FOUND;
  if (mapped.state == host::Lookup::LastMissing) return ERROR_FILE_NOT_FOUND;
  if (mapped.state == host::Lookup::Failed) return FromErrno(mapped.error);
  std::string dir, name;
  SplitHostPath(mapped.host, dir, name);
  // The checks and the removal name the entry through its directory, so a
  // link is judged and removed as the link it is.
  host::Fd dirFd(host::RetryOnIntr([&] {
    return host::calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
  if (!dirFd.valid()) return FromErrno(errno);
  if (APIRET refusal = DeleteRefusal(dirFd.get(), name)) return refusal;
  if (host::calls.unlinkat(dirFd.get(), name.c_str(), 0) != 0) {
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : FromErrno(errno);
  }
  return NO_ERROR;
}
