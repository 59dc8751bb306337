// DosOpen, DosClose: the existence test of a file, with deny-write sharing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/os2.h"
#include "platform/path_map.h"
#include "platform/share.h"

namespace {

APIRET FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ELOOP:
      return ERROR_OPEN_FAILED;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_ACCESS_DENIED;
  }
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
  host::MappedPath mapped = host::MapPath(fileName);
  if (mapped.state == host::Lookup::DirMissing) return ERROR_PATH_NOT_FOUND;
  if (mapped.state == host::Lookup::LastMissing) return ERROR_OPEN_FAILED;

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
