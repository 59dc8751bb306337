#include "platform/path_map.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fd.h"

namespace host {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A name that is not there; any other failure means the host cannot tell,
// and guessing "missing" could make a lookup settle on another entry.
// A symbolic-link loop leads nowhere, like a dangling link.
bool IsMissing(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// 1 for a directory, 0 for anything else or nothing, -1 when the host
// cannot tell (errno set).
int IsDirectory(const std::string& path) {
  struct stat st;
  if (calls.stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 1 : 0;
  return IsMissing(errno) ? 0 : -1;
}

// The same for whether anything of that exact name exists.
int Exists(const std::string& path) {
  struct stat st;
  if (calls.lstat(path.c_str(), &st) == 0) return 1;
  return IsMissing(errno) ? 0 : -1;
}

MappedPath FailedWith(int error) {
  MappedPath mapped;
  mapped.state = Lookup::Failed;
  mapped.error = error;
  return mapped;
}

}  // namespace

std::string DriveRoot(char letter) {
  letter = (letter >= 'a' && letter <= 'z') ? char(letter - 'a' + 'A') : letter;
  if (letter < 'A' || letter > 'Z') return {};
  const std::string variable = std::string("OS2_DRIVE_") + letter;
  if (const char* root = std::getenv(variable.c_str())) return root;
  if (letter == 'C') {
    if (const char* home = std::getenv("HOME")) return home;
  }
  return {};
}

bool IsDrivePath(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') ||
          (path[0] >= 'a' && path[0] <= 'z'));
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

SplitPath Split(std::string_view path) {
  SplitPath split;
  bool clamp = true;  // `..` stops at the root
  if (IsDrivePath(path)) {
    split.root = DriveRoot(path[0]);
    split.mapped = !split.root.empty();
    path.remove_prefix(2);
  } else if (!path.empty() && IsSeparator(path[0])) {
    split.root = "/";
  } else {
    split.root = ".";
    clamp = false;  // a relative host path may climb above the current dir
  }
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!split.components.empty() && split.components.back() != "..") {
        split.components.pop_back();
      } else if (!clamp) {
        split.components.emplace_back(part);
      }
      continue;
    }
    split.components.emplace_back(part);
  }
  return split;
}

std::string JoinHost(const std::string& dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string joined = dir;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

std::string FindEntry(const std::string& dir, std::string_view name,
                      int* error) {
  int failure = 0;
  std::string best = [&]() -> std::string {
    if (name == "..") return std::string(name);
    const int exists = Exists(JoinHost(dir, name));
    if (exists != 0) {
      if (exists < 0) failure = errno;
      return exists > 0 ? std::string(name) : std::string();
    }
    Dir listing(calls.opendir(dir.c_str()));
    if (!listing.valid()) {
      // A directory we may search but not read hides only the names that
      // differ in case: the exact name has been looked up already.
      if (errno != EACCES && !IsMissing(errno)) failure = errno;
      return {};
    }
    std::string found;
    for (;;) {
      errno = 0;
      struct dirent* entry = calls.readdir(listing.get());
      if (entry == nullptr) break;
      std::string_view candidate = entry->d_name;
      if (!EqualsFolded(candidate, name)) continue;
      if (found.empty() || candidate < found) found = candidate;
    }
    // A listing broken off may have missed the entry that sorts first.
    if (errno != 0) failure = errno;
    return failure != 0 ? std::string() : found;
  }();
  if (error != nullptr) *error = failure;
  return best;
}

MappedPath MapPath(std::string_view path) {
  MappedPath mapped;
  SplitPath split = Split(path);
  if (!split.mapped) return mapped;
  std::string current = split.root;
  int isDir = IsDirectory(current);
  if (isDir < 0) return FailedWith(errno);
  if (isDir == 0) return mapped;
  for (size_t i = 0; i < split.components.size(); ++i) {
    const std::string& part = split.components[i];
    const bool last = i + 1 == split.components.size();
    int error = 0;
    std::string entry = FindEntry(current, part, &error);
    if (error != 0) return FailedWith(error);
    if (entry.empty()) {
      if (!last) return mapped;
      mapped.state = Lookup::LastMissing;
      mapped.host = JoinHost(current, part);
      return mapped;
    }
    current = JoinHost(current, entry);
    if (last) break;
    isDir = IsDirectory(current);
    if (isDir < 0) return FailedWith(errno);
    if (isDir == 0) return mapped;
  }
  mapped.state = Lookup::Found;
  mapped.host = current;
  return mapped;
}

}  // namespace host
