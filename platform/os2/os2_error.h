// OS/2 return codes for the host's errno values.
#pragma once

#include <cerrno>

#include "platform/os2.h"

namespace host {

// `missing` is what a name that does not exist gives: the calls differ there
// (DosOpen says ERROR_OPEN_FAILED, a listing ERROR_PATH_NOT_FOUND).
inline APIRET Os2Error(int error, APIRET missing) {
  switch (error) {
    case ENOENT:
    case ELOOP:
      return missing;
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

}  // namespace host
