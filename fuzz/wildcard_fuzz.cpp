// Fuzzes the file name patterns of DosFindFirst: the matcher agrees with a
// plain recursive reading of the rules, and with what the rules promise for
// the patterns the utility uses (`*.*` is every name, `VORDEX*.*` every name
// that begins with `vordex` in any case).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/os2/wildcard.h"

namespace {

// Longer names do not exist on the host; longer patterns would only make the
// second reading slow.
constexpr std::size_t kMaxLength = 255;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// The rules read one character of the pattern at a time, each answer
// remembered so that runs of stars cost no more than one pass.
class Reading {
 public:
  Reading(std::string_view pattern, std::string_view name)
      : pattern_(pattern),
        name_(name),
        memo_((pattern.size() + 1) * (name.size() + 1), kUnknown) {}

  bool Matches(std::size_t i = 0, std::size_t j = 0) {
    char& known = memo_[i * (name_.size() + 1) + j];
    if (known == kUnknown) known = Decide(i, j) ? kYes : kNo;
    return known == kYes;
  }

 private:
  static constexpr char kUnknown = 0, kYes = 1, kNo = 2;

  bool Decide(std::size_t i, std::size_t j) {
    const bool nameLeft = j < name_.size();
    if (i == pattern_.size()) return !nameLeft;
    switch (pattern_[i]) {
      case '*':  // any run, dots included: none, or one more character
        return Matches(i + 1, j) || (nameLeft && Matches(i, j + 1));
      case '?':  // one character; none at a dot or at the end
        if (!nameLeft || name_[j] == '.') return Matches(i + 1, j);
        return Matches(i + 1, j + 1);
      default:
        // A final `.*` also matches where the name has ended.
        if (!nameLeft) return pattern_.substr(i) == ".*";
        return Lower(pattern_[i]) == Lower(name_[j]) && Matches(i + 1, j + 1);
    }
  }

  std::string_view pattern_;
  std::string_view name_;
  std::vector<char> memo_;
};

bool StartsWithVordex(std::string_view name) {
  constexpr std::string_view kPrefix = "vordex";
  if (name.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (Lower(name[i]) != kPrefix[i]) return false;
  }
  return true;
}

// Only the letters A to Z are folded: changing their case changes nothing,
// whichever side it is done on.
std::string SwapCase(std::string_view text) {
  std::string swapped(text);
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z') c = char(c - ('a' - 'A'));
    else if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
  }
  return swapped;
}

}  // namespace

// The input is a pattern, a NUL and a name; without a NUL it is a name only.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const bool hasPattern = nul != std::string_view::npos;
  const std::string_view name =
      (hasPattern ? input.substr(nul + 1) : input).substr(0, kMaxLength);

  FUZZ_CHECK(os2::MatchesWildcard("*.*", name));
  FUZZ_CHECK(os2::MatchesWildcard("*", name));
  FUZZ_CHECK(os2::MatchesWildcard("VORDEX*.*", name) == StartsWithVordex(name));
  if (!hasPattern) return 0;

  const std::string_view pattern = input.substr(0, nul).substr(0, kMaxLength);
  const bool matches = os2::MatchesWildcard(pattern, name);
  FUZZ_CHECK(matches == Reading(pattern, name).Matches());
  FUZZ_CHECK(matches == os2::MatchesWildcard(SwapCase(pattern), name));
  FUZZ_CHECK(matches == os2::MatchesWildcard(pattern, SwapCase(name)));
  return 0;
}
