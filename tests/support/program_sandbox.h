// A sandbox laid out for runs of the program: drive C at c/, the home
// directory at home/, TMP at tmp/ and the current directory at cwd/, with
// message boxes on the console. Tests that run the program, and tests that
// call its parts in this process, share this one layout.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace testing_support {

using Environment = std::map<std::string, std::string>;

class ProgramSandbox : public Sandbox {
 public:
  // Made in `base`, or in the system's temporary directory when that is "".
  explicit ProgramSandbox(const std::string& base = "");

  // OS2_DRIVE_C, HOME, TMP, OS2_MESSAGEBOX=console and PATH: the whole
  // environment of a run. A test changes or erases entries of a copy.
  Environment Env() const;
  std::string cwd() const { return Path("cwd"); }

  // Runs `argv` in cwd/ with `env` (Env() when not given).
  RunResult Run(const std::vector<std::string>& argv) const;
  RunResult Run(const std::vector<std::string>& argv, const Environment& env) const;
  Started Start(const std::vector<std::string>& argv, const Environment& env) const;
};

// Sets the variables of `env` in this process for the life of the object,
// as a run would see them, and puts the old values back afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const Environment& env);
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::optional<ScopedEnv>> set_;
};

// The texts of the message boxes that `err`, a run's standard error, shows:
// TEXT for each line "Error: TEXT". Any other line is no box and comes as
// "not a box: LINE", so that a comparison still sees it.
std::vector<std::string> BoxesShown(const std::string& err);

// `count` boxes of `text`, as BoxesShown gives them.
std::vector<std::string> Boxes(const std::string& text, int count = 1);

}  // namespace testing_support
