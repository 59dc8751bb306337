// The program's command line: options, then the installation directory.
#pragma once

#include <string>
#include <vector>

#include "settings/messages.h"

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
  // The first operand: with kRun, a directory that may be set up.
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
// those after it are ignored. A directory that is missing or empty is
// refused, and so is one with a line break, which would split the value's
// line and add lines of its own to the settings file.
CommandLine ParseCommandLine(int argc, const char* const* argv);
