// The program's command line: options, then the installation directory.
#pragma once

#include <string>

// The messages of a command line that is refused, as the user sees them.
namespace messages {
inline constexpr const char kUsage[] = "Usage: vordex-setup DIR";
inline constexpr const char kNoDirectory[] = "No installation directory was given.";
inline constexpr const char kLineBreak[] =
    "The installation directory must not contain a line break.";
inline constexpr const char kTwoDirectories[] =
    "Only one installation directory may be given.";
// Followed by the option in double quotes and a full stop.
inline constexpr const char kUnknownOption[] = "Unknown option";
}  // namespace messages

struct CommandLine {
  enum class Action {
    kRun,      // set up `dir`
    kHelp,     // print the usage and exit 0
    kVersion,  // print the version and exit 0
    kRefuse,   // show `problem` in a box, touch nothing, exit 1
  };
  Action action = Action::kRun;
  bool verbose = false;
  bool dryRun = false;
  // The one operand; null when none was given.
  const char* dir = nullptr;
  std::string problem;
};

// Reads argv[1..argc-1] in order: -h/--help, -V/--version, -v/--verbose,
// -n/--dry-run (short ones may be grouped, as -vn), `--` ends the options.
// An argument beginning with `-` that is no known option, or a second
// operand, is refused: a path with a space left unquoted must not become a
// wrong directory in the settings, nor an option a directory.
CommandLine ParseCommandLine(int argc, const char* const* argv);
