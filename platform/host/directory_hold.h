// The directories that open handles hold, so that a later call on the same
// path acts on what an earlier one found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host/held_dir.h"
#include "platform/host/path_keys.h"

namespace host {

// While one lives, a path whose directory text is `key` is looked up from
// `dir` rather than walked again: an open listing holds the directory it
// lists and the subdirectory it returned last, an open file the directory
// it was found in, so a name swapped meanwhile cannot send a later call on
// the same path elsewhere. A directory that the listing opened for reading
// is read by the first lookup of a name in it, which then needs no other
// call to tell whether the name is there in any letter case.
class DirectoryHold {
 public:
  DirectoryHold() = default;
  DirectoryHold(std::string_view key, HeldDir dir);
  DirectoryHold(DirectoryHold&& other) noexcept;
  DirectoryHold& operator=(DirectoryHold&& other) noexcept;
  DirectoryHold(const DirectoryHold&) = delete;
  DirectoryHold& operator=(const DirectoryHold&) = delete;
  ~DirectoryHold();

  // The path text `dirText` (ending in a separator) and then `name` is how
  // callers name the held directory: the next lookup of a name in it by
  // that text looks it up there without taking the text apart. One held
  // directory at a time has a text, the one given it last.
  void SetText(std::string_view dirText, std::string_view name);

 private:
  void Release();
  int slot_ = -1;  // in the registry of held directories
};

// Where a lookup of a path starts when a handle holds one of its
// directories: the deepest such, and how many of the path's components it
// stands for. Empty when none is held.
struct HeldStart {
  HeldDir dir;
  size_t used = 0;
};
std::optional<HeldStart> DeepestHeld(const PathKeys& keys, size_t components);

// The directory held last with a text (see DirectoryHold::SetText), when
// `path` is that text and one more name, which is then looked up there with
// no taking apart, as Split would have it: the directory, its key, and the
// name. Empty for any other path, which takes the common way.
struct HeldByText {
  HeldDir dir;
  std::string_view key;  // valid while the hold lives
  std::string_view name;
};
std::optional<HeldByText> HeldFor(std::string_view path);

}  // namespace host
