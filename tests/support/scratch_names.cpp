#include "tests/support/scratch_names.h"

#include <cstdio>
#include <regex>

namespace testing_support {

bool IsScratchName(const std::string& name, std::optional<pid_t> pid) {
  std::string process = "[0-9a-f]{3}";
  if (pid) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03x", unsigned(*pid) % 4096);
    process = digits;
  }
  return std::regex_match(name, std::regex(process + "[0-9]{5}\\.CTN"));
}

bool IsBesideName(const std::string& name, const std::string& settings) {
  const std::string quoted = std::regex_replace(settings, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                R"(\$&)");
  return std::regex_match(name, std::regex("\\." + quoted +
                                           R"(\.[0-9]+\.[0-9]+\.[0-9a-f]+\.new)"));
}

}  // namespace testing_support
