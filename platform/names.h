// How OS/2 reads names and paths, wherever the utility compares or takes
// them apart: letters A to Z compared without regard to case (no other
// character is folded), `\` and `/` both separators, and a drive letter with
// a colon in front of a drive path.
#pragma once

#include <string_view>

namespace os2 {

constexpr char FoldLetter(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Equal over the full length, letters A to Z folded, nothing else.
constexpr bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldLetter(a[i]) != FoldLetter(b[i])) return false;
  }
  return true;
}

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when the path starts with a drive letter and a colon.
constexpr bool IsDrivePath(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace os2
