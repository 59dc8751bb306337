#include "platform/host/path_map.h"

#include <cstdlib>

namespace host {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

std::string DriveRoot(char letter) {
  letter = (letter >= 'a' && letter <= 'z') ? char(letter - 'a' + 'A') : letter;
  if (letter < 'A' || letter > 'Z') return {};
  const std::string variable = std::string("OS2_DRIVE_") + letter;
  if (const char* root = std::getenv(variable.c_str())) return root;
  if (letter == 'C') {
    if (const char* home = std::getenv("HOME")) return home;
  }
  return {};
}

bool IsDrivePath(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') ||
          (path[0] >= 'a' && path[0] <= 'z'));
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

SplitPath Split(std::string_view path) {
  // An OS/2 path ends at its terminator, as the host's calls read it too: a
  // name that went on past a NUL would pass for `..` on disk while the check
  // below sees another name.
  path = path.substr(0, path.find('\0'));
  SplitPath split;
  bool clamp = true;  // `..` stops at the root
  if (IsDrivePath(path)) {
    split.root = DriveRoot(path[0]);
    split.mapped = !split.root.empty();
    path.remove_prefix(2);
  } else if (!path.empty() && IsSeparator(path[0])) {
    split.root = "/";
  } else {
    split.root = ".";
    clamp = false;  // a relative host path may climb above the current dir
  }
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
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
  std::string joined = dir;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

}  // namespace host
