#include "platform/testing/map_path.h"

#include "platform/host/resolve.h"

namespace host {

ErrorOr<MappedPath> MapPath(std::string_view path) {
  ErrorOr<Resolved> resolved = Resolve(path, Follow::NotLast);
  if (!resolved) return resolved.error();
  return MappedPath{resolved->state, resolved->host()};
}

}  // namespace host
