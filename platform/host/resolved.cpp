#include "platform/host/resolved.h"

namespace host {

std::string Resolved::host() const {
  if (state == Lookup::DirMissing) return std::string();
  return hostPath().text();
}

HostPath Resolved::hostPath() const {
  return name == "." ? dir.host : HostPath::In(dir.host, name);
}

HeldDir Resolved::TakeDirectory() && {
  // A path with no last name resolved to its directory, held as it is:
  // what its holders know of it (an unread descriptor, a kept read) stays.
  if (!entry.valid()) return std::move(dir);
  HostPath path = hostPath();
  return HeldDir{std::move(entry), st, std::move(path)};
}

}  // namespace host
