// One name looked up in a held directory as the utility's paths are: an
// entry of exactly that name wins, otherwise the first in byte order of
// those equal to it without regard to case (letters A to Z folded).
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/host/error_or.h"
#include "platform/host/fd.h"
#include "platform/host/held_dir.h"

namespace host {

// How a path's own components are looked up: by the folded rule above, or
// exactly, as the kernel would.
enum class Names { Folded, Exact };

// One name looked up in a held directory, not followed.
struct Entry {
  bool found = false;
  Fd fd;  // O_PATH, a link not followed
  struct stat st = {};
  std::string onDisk;  // the name as it is spelt there
};

// Looks `name` up in `dir` by `names`. Missing is not a failure; a read of
// the directory that fails is, as it may have missed the entry that sorts
// first. A directory we may search but not read hides only the names that
// differ in case: the exact one is looked up before.
ErrorOr<Entry> LookUp(const HeldDir& dir, const std::string& name, Names names);

// The entry of `dir` that `name` names by the folded rule, "" when there is
// none. An unreadable directory hides only the names that differ in case.
ErrorOr<std::string> FindEntryIn(const HeldDir& dir, std::string_view name);

}  // namespace host
