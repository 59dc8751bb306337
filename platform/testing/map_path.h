// What a path names on the host, as one string: for tests and fuzz targets
// that check the lookup rules by their outcome rather than by descriptors.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/error_or.h"
#include "platform/host/path_map.h"

namespace host {

struct MappedPath {
  Lookup state = Lookup::DirMissing;
  // The host path: existing components by their names on disk, a missing last
  // component as written.
  std::string host;
};

// Looks `path` up component by component as the platform does (a link at
// the end not followed): an entry of exactly that name wins, otherwise the
// first in byte order of those equal to it case-insensitively.
ErrorOr<MappedPath> MapPath(std::string_view path);

}  // namespace host
