// The manual page explains every message the program can show: each one a
// settings update gives, and each one a refused command line gives.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/options.h"
#include "settings/settings_update.h"

namespace {

// The rendered text of section `name` of the page, on lines long enough
// that no message is broken.
std::string Section(const std::string& name) {
  const std::string command =
      "MANWIDTH=1000 man -l '" VORDEX_MAN_PAGE "' 2>/dev/null | col -b";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text, line;
  bool inside = false;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line = buffer;
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') {
      inside = line == name + "\n";
      continue;
    }
    if (inside) text += line;
  }
  pclose(pipe);
  return text;
}

TEST(ManPage, DiagnosticsExplainEveryMessage) {
  const std::string diagnostics = Section("DIAGNOSTICS");
  ASSERT_FALSE(diagnostics.empty()) << "no DIAGNOSTICS in " VORDEX_MAN_PAGE;
  std::vector<std::string> shown(std::begin(messages::kUpdateMessages),
                                 std::end(messages::kUpdateMessages));
  const std::string usage = std::string(" ") + messages::kUsage;
  for (const char* problem : {messages::kNoDirectory, messages::kLineBreak}) {
    shown.push_back(problem + usage);
  }
  shown.push_back(std::string(messages::kUnknownOption) + " \"OPTION\"." + usage);
  for (const std::string& message : shown) {
    EXPECT_NE(diagnostics.find(message), std::string::npos)
        << "DIAGNOSTICS does not explain \"" << message << "\"";
  }
}

}  // namespace
