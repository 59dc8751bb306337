// File name patterns as OS/2 reads them in DosFindFirst.
#pragma once

#include <string_view>

namespace os2 {

// True when `name` matches `pattern`: `*` matches any run of characters, dots
// included; `?` one character, or none at a dot or at the end of the name;
// letters match without regard to case (A to Z only); and a pattern that ends
// in `.*` also matches a name that has no dot there, so `*.*` matches every
// name.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

}  // namespace os2
