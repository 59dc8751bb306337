// The program's command line: options, then the installation directory.
#pragma once

#include <string>
#include <vector>

// The messages of a command line that is refused, as the user sees them.
namespace messages {
inline constexpr const char kUsage[] = "Usage: vordex-setup DIR";
inline constexpr const char kNoDirectory[] = "No installation directory was given.";
inline constexpr const char kLineBreak[] =
    "The installation directory must not contain a line break.";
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
  // The first operand; null when none was given.
  const char* dir = nullptr;
  // The operands after it, which the program ignores, as it always did:
  // installer scripts may pass more.
  std::vector<const char*> ignored;
  std::string problem;
};

// Reads argv[1..argc-1] in order: -h/--help, -V/--version, -v/--verbose,
// -n/--dry-run (short ones may be grouped, as -vn), `--` ends the options.
// An argument beginning with `-` that is no known option is refused: an
// option must not become a directory. The first operand is the directory;
// those after it are ignored.
CommandLine ParseCommandLine(int argc, const char* const* argv);
