#include "platform/host/path_map.h"

#include <cstdlib>

#include "platform/host/host_calls.h"
#include "platform/names.h"

namespace host {

const char* DriveRootText(char letter) {
  letter = (letter >= 'a' && letter <= 'z') ? char(letter - 'a' + 'A') : letter;
  if (letter < 'A' || letter > 'Z') return nullptr;
  char variable[] = "OS2_DRIVE_?";
  variable[sizeof variable - 2] = letter;
  if (const char* root = calls.getenv(variable)) return root;
  return letter == 'C' ? calls.getenv("HOME") : nullptr;
}

std::string DriveRoot(char letter) {
  const char* root = DriveRootText(letter);
  return root != nullptr ? root : std::string();
}

SplitPath Split(std::string_view path) {
  // An OS/2 path ends at its terminator, as the host's calls read it too: a
  // name that went on past a NUL would pass for `..` on disk while the check
  // below sees another name.
  path = path.substr(0, path.find('\0'));
  SplitPath split;
  bool clamp = true;  // `..` stops at the root
  if (os2::IsDrivePath(path)) {
    split.root = DriveRoot(path[0]);
    split.mapped = !split.root.empty();
    path.remove_prefix(2);
  } else if (!path.empty() && os2::IsSeparator(path[0])) {
    split.root = "/";
  } else {
    split.root = ".";
    clamp = false;  // a relative host path may climb above the current dir
  }
  size_t most = 1;  // components, at most: one more than the separators
  for (const char c : path) most += os2::IsSeparator(c);
  split.components.reserve(most);
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && os2::IsSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !os2::IsSeparator(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!split.components.empty() && split.components.back() != "..") {
        split.components.pop_back();
      } else if (!clamp) {
        split.components.emplace_back(part);
      }
      continue;
    }
    split.components.emplace_back(part);
  }
  return split;
}

std::string JoinHost(const std::string& dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  const bool slash = dir.empty() || dir.back() != '/';
  // Sized once: a copy of `dir` grown by the separator would be allocated twice.
  std::string joined;
  joined.reserve(dir.size() + slash + name.size());
  joined += dir;
  if (slash) joined += '/';
  joined += name;
  return joined;
}

}  // namespace host
