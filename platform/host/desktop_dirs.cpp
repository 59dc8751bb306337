#include "platform/host/desktop_dirs.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/host/path_map.h"
#include "platform/host/small_file.h"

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
  const char* config = calls.getenv("XDG_CONFIG_HOME");
  // Only an absolute value counts, as the base directory rules say.
  if (config != nullptr && config[0] == '/') return config;
  return JoinHost(home, ".config");
}

// A user-dirs.dirs holds a few lines; anything larger is no such file.
constexpr size_t kUserDirsCap = 64 * 1024;

std::optional<HeldDir> DirectoryAt(const std::string& path) {
  ErrorOr<Resolved> found = Resolve(path, Follow::Last, Names::Exact);
  if (!found || !found->isDirectory()) return std::nullopt;
  return std::move(*found).TakeDirectory();
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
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

DirectoryOrWhy DesktopTemplatesDirectory() {
  const char* homeValue = calls.getenv("HOME");
  if (homeValue == nullptr || homeValue[0] == '\0') {
    return NoDirectory("HOME is not set");
  }
  const std::string home = homeValue;
  const std::string userDirsPath = JoinHost(ConfigHome(home), "user-dirs.dirs");
  ErrorOr<SmallFile> userDirs = ReadSmallFile(userDirsPath, kUserDirsCap);
  const std::string named =
      userDirs ? TemplatesDirFromUserDirs(userDirs->content, home) : std::string();
  if (named.empty()) {
    const std::string fallback = JoinHost(home, "Templates");
    std::optional<HeldDir> dir = DirectoryAt(fallback);
    if (!dir) return NoDirectory(fallback + " is no directory this program may use");
    return {std::move(dir), std::string()};
  }
  // xdg-user-dirs marks a disabled directory by setting it to the home
  // directory itself; cleaning that would delete the user's own files.
  const std::string disabled =
      userDirsPath + " sets XDG_TEMPLATES_DIR to the home directory: disabled";
  if (WithoutTrailingSlashes(named) == WithoutTrailingSlashes(home)) {
    return NoDirectory(disabled);
  }
  std::optional<HeldDir> dir = DirectoryAt(named);
  if (!dir) {
    return NoDirectory(named + " (from " + userDirsPath + ") is no directory this program may use");
  }
  if (std::optional<HeldDir> homeDir = DirectoryAt(home);
      homeDir && SameFile(homeDir->st, dir->st)) {
    return NoDirectory(disabled);
  }
  if (UnsafeStep(userDirs->st, dir->st)) {
    return NoDirectory(named + " (from " + userDirsPath + ") belongs to another user than " +
                       userDirsPath + ": refused");
  }
  return {std::move(dir), std::string()};
}

}  // namespace host
