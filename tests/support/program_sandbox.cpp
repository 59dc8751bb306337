#include "tests/support/program_sandbox.h"

#include <sstream>

namespace testing_support {

ProgramSandbox::ProgramSandbox(const std::string& base) : Sandbox(base) {
  for (const char* dir : {"c", "home", "tmp", "cwd"}) MakeDir(dir);
}

Environment ProgramSandbox::Env() const {
  return {{"OS2_DRIVE_C", Path("c")},
          {"HOME", Path("home")},
          {"TMP", Path("tmp")},
          {"OS2_MESSAGEBOX", "console"},
          {"PATH", "/usr/bin:/bin"}};
}

RunResult ProgramSandbox::Run(const std::vector<std::string>& argv) const {
  return Run(argv, Env());
}

RunResult ProgramSandbox::Run(const std::vector<std::string>& argv,
                              const Environment& env) const {
  return testing_support::Run(argv, env, cwd());
}

Started ProgramSandbox::Start(const std::vector<std::string>& argv,
                              const Environment& env) const {
  return testing_support::Start(argv, env, cwd());
}

ScopedEnvironment::ScopedEnvironment(const Environment& env) : set_(env.size()) {
  size_t i = 0;
  for (const auto& [name, value] : env) set_[i++].emplace(name, value);
}

std::vector<std::string> BoxesShown(const std::string& err) {
  static const std::string kCaption = "Error: ";
  std::vector<std::string> boxes;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    boxes.push_back(line.rfind(kCaption, 0) == 0 ? line.substr(kCaption.size())
                                                 : "not a box: " + line);
  }
  return boxes;
}

std::vector<std::string> Boxes(const std::string& text, int count) {
  return std::vector<std::string>(size_t(count), text);
}

}  // namespace testing_support
