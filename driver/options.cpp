#include "driver/options.h"

#include <string_view>

namespace {

CommandLine Refused(std::string problem) {
  CommandLine line;
  line.action = CommandLine::Action::kRefuse;
  line.problem = std::move(problem) + " " + messages::kUsage;
  return line;
}

// Applies the long option `arg`; false when there is no such option.
bool TakeLong(std::string_view arg, CommandLine& line) {
  if (arg == "--help") {
    line.action = CommandLine::Action::kHelp;
  } else if (arg == "--version") {
    line.action = CommandLine::Action::kVersion;
  } else if (arg == "--verbose") {
    line.verbose = true;
  } else if (arg == "--dry-run") {
    line.dryRun = true;
  } else {
    return false;
  }
  return true;
}

// Applies the short options of `arg` ("-vn"); false when one is unknown.
bool TakeShort(std::string_view arg, CommandLine& line) {
  if (arg.size() < 2) return false;
  for (char option : arg.substr(1)) {
    switch (option) {
      case 'h':
        line.action = CommandLine::Action::kHelp;
        break;
      case 'V':
        line.action = CommandLine::Action::kVersion;
        break;
      case 'v':
        line.verbose = true;
        break;
      case 'n':
        line.dryRun = true;
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    if (options && arg.starts_with('-')) {
      const bool known = arg.starts_with("--") ? TakeLong(arg, line) : TakeShort(arg, line);
      if (!known) {
        return Refused(std::string(messages::kUnknownOption) + " \"" +
                       std::string(arg) + "\".");
      }
      // Help and version end the reading: nothing after them is run.
      if (line.action != CommandLine::Action::kRun) return line;
      continue;
    }
    if (line.dir != nullptr) {
      line.ignored.push_back(argv[i]);
    } else {
      line.dir = argv[i];
    }
  }
  if (line.dir == nullptr || *line.dir == '\0') return Refused(messages::kNoDirectory);
  if (std::string_view(line.dir).find_first_of("\r\n") != std::string_view::npos) {
    return Refused(messages::kLineBreak);
  }
  return line;
}
