#include "platform/desktop_dirs.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/host_calls.h"
#include "platform/path_map.h"
#include "platform/small_file.h"

namespace host {
namespace {

constexpr std::string_view kKey = "XDG_TEMPLATES_DIR";

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
}

bool Take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The value of one line `XDG_TEMPLATES_DIR="..."`, or false for any other
// line. Inside the quotes a backslash makes the next character literal.
bool ParseLine(std::string_view line, std::string_view home, std::string& value) {
  SkipBlanks(line);
  if (!Take(line, kKey)) return false;
  SkipBlanks(line);
  if (!Take(line, "=")) return false;
  SkipBlanks(line);
  if (!Take(line, "\"")) return false;
  std::string path;
  if (Take(line, "$HOME")) {
    if (!line.starts_with('/') && !line.starts_with('"')) return false;
    path = home;
  } else if (!line.starts_with('/')) {
    return false;
  }
  for (size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    path += line[i];
  }
  value = path;
  return true;
}

std::string ConfigHome(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute value counts, as the base directory rules say.
  if (config != nullptr && config[0] == '/') return config;
  return JoinHost(home, ".config");
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return calls.stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string TemplatesDirFromUserDirs(std::string_view content,
                                     std::string_view home) {
  std::string found;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    std::string value;
    if (ParseLine(line, home, value)) found = value;
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return found;
}

std::string DesktopTemplatesDirectory() {
  const char* homeValue = std::getenv("HOME");
  if (homeValue == nullptr || homeValue[0] == '\0') return {};
  const std::string home = homeValue;
  std::string dir = TemplatesDirFromUserDirs(
      ReadSmallFile(JoinHost(ConfigHome(home), "user-dirs.dirs")), home);
  if (dir.empty()) dir = JoinHost(home, "Templates");
  return IsDirectory(dir) ? dir : std::string();
}

}  // namespace host
