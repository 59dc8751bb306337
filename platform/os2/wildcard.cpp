#include "platform/os2/wildcard.h"

#include "platform/names.h"

#include <vector>

namespace os2 {
bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Stars alone, or `*.*`, match every name: what most listings ask for.
  if (pattern == "*.*" || pattern.find_first_not_of('*') == std::string_view::npos) {
    return !pattern.empty() || name.empty();
  }
  // matches[i * width + j]: pattern from i matches name from j. Filled from
  // the ends backwards, so a pattern of many stars costs no backtracking.
  const size_t width = name.size() + 1;
  std::vector<char> matches((pattern.size() + 1) * width, 0);
  auto at = [&](size_t i, size_t j) -> char& { return matches[i * width + j]; };
  at(pattern.size(), name.size()) = 1;
  for (size_t i = pattern.size(); i-- > 0;) {
    const char p = pattern[i];
    for (size_t j = name.size() + 1; j-- > 0;) {
      const bool atEnd = j == name.size();
      bool match;
      if (p == '*') {
        match = at(i + 1, j) || (!atEnd && at(i, j + 1));
      } else if (p == '?') {
        match = (atEnd || name[j] == '.') ? at(i + 1, j) : at(i + 1, j + 1);
      } else if (atEnd) {
        match = pattern.substr(i) == ".*";
      } else {
        match = os2::FoldLetter(p) == os2::FoldLetter(name[j]) && at(i + 1, j + 1);
      }
      at(i, j) = match;
    }
  }
  return at(0, 0);
}

}  // namespace os2
