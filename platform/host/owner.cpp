#include "platform/host/owner.h"

#include "platform/host/error_or.h"
#include "platform/host/host_calls.h"

namespace host {

std::error_code GiveOwner(int fd, const struct stat& like) {
  if (calls.fchown(fd, like.st_uid, like.st_gid) == 0) return {};
  if (calls.fchown(fd, static_cast<uid_t>(-1), like.st_gid) == 0) return {};
  return LastError();
}

}  // namespace host
