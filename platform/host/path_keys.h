// The keys under which open handles hold the directories of a path (see
// DirectoryHold): the key of the directory that a path's first `count`
// components name is its root and those components, each after a NUL (which
// no name holds), so each key is the start of the next and all come from one
// string.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/path_map.h"

namespace host {

class PathKeys {
 public:
  explicit PathKeys(const SplitPath& split);
  // The key of the first `count` components.
  std::string_view Of(size_t count) const;
  std::string Take() && { return std::move(full_); }

 private:
  std::string full_;
};

// The key of the entry `name` of the directory that `key` names, into `into`
// (whose storage a caller that makes many may reuse); "" for no key.
void EntryKey(std::string_view key, std::string_view name, std::string& into);

}  // namespace host
