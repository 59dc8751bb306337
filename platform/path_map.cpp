#include "platform/path_map.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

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
  // An OS/2 path ends at its terminator, as the host's calls read it too: a
  // name that went on past a NUL would pass for `..` on disk while the check
  // below sees another name.
  path = path.substr(0, path.find('\0'));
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

namespace {

// The entry of the directory open as `dir` that equals `name` without
// regard to case, the first such in byte order; "" when there is none. A
// read that fails may have missed the entry that sorts first: then "" with
// `error` set. The entries are read straight into a buffer, without a DIR.
std::string FoldedMatch(const Fd& dir, std::string_view name, int& error) {
  alignas(struct dirent64) char buffer[32 * 1024];
  std::string found;
  for (;;) {
    const ssize_t got = RetryOnIntr(
        [&] { return calls.getdents64(dir.get(), buffer, sizeof buffer); });
    if (got == 0) return found;
    if (got < 0) {
      error = errno;
      return {};
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      const std::string_view candidate = entry->d_name;
      if (EqualsFolded(candidate, name) && (found.empty() || candidate < found)) {
        found = candidate;
      }
      at += entry->d_reclen;
    }
  }
}

Fd OpenDirectory(const std::string& path) {
  return Fd(RetryOnIntr([&] {
    return calls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
}

MappedPath Mapped(Lookup state, std::string host) {
  MappedPath mapped;
  mapped.state = state;
  mapped.host = std::move(host);
  return mapped;
}

// Most paths name every step as it is spelt on disk. Then the host finds the
// last step's directory by the whole path in one call, and the last step is
// looked up in it: as written, and when it is missing so, without regard to
// case among the directory's entries. Nothing when that does not settle it
// (a step on the way is missing as written or is no directory, the
// directory cannot be read, a call failed): the lookup step by step tells
// then.
std::optional<MappedPath> MapAsWritten(const SplitPath& split) {
  std::string dir = split.root;
  const std::vector<std::string>& parts = split.components;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") return std::nullopt;
    if (i + 1 < parts.size()) dir = JoinHost(dir, parts[i]);
  }
  const std::string& last = parts.back();
  const std::string asWritten = JoinHost(dir, last);
  const Fd dirFd = OpenDirectory(dir);
  if (!dirFd.valid()) return std::nullopt;
  struct stat st;
  if (calls.fstatat(dirFd.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return Mapped(Lookup::Found, asWritten);
  }
  if (errno != ENOENT) return std::nullopt;
  int error = 0;
  const std::string entry = FoldedMatch(dirFd, last, error);
  if (error != 0) return FailedWith(error);
  if (entry.empty()) return Mapped(Lookup::LastMissing, asWritten);
  return Mapped(Lookup::Found, JoinHost(dir, entry));
}

// Enters `part` of `current` on the way to the last step: 1 when it is a
// directory, 0 when there is none, -1 when the host cannot tell (`error`
// set). A name spelt as on disk that is a directory, by far the most common
// case, takes one call.
int EnterDirectory(std::string& current, const std::string& part, int& error) {
  struct stat st;
  const std::string asWritten = JoinHost(current, part);
  if (part != ".." && calls.stat(asWritten.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    current = asWritten;
    return 1;
  }
  const std::string entry = FindEntry(current, part, &error);
  if (error != 0) return -1;
  if (entry.empty()) return 0;
  current = JoinHost(current, entry);
  const int isDir = IsDirectory(current);
  if (isDir < 0) error = errno;
  return isDir;
}

}  // namespace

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
    const Fd listing = OpenDirectory(dir);
    if (!listing.valid()) {
      // A directory we may search but not read hides only the names that
      // differ in case: the exact name has been looked up already.
      if (errno != EACCES && !IsMissing(errno)) failure = errno;
      return {};
    }
    return FoldedMatch(listing, name, failure);
  }();
  if (error != nullptr) *error = failure;
  return best;
}

MappedPath MapPath(std::string_view path) {
  SplitPath split = Split(path);
  if (!split.mapped) return {};
  const std::vector<std::string>& parts = split.components;
  if (!parts.empty()) {
    if (auto mapped = MapAsWritten(split)) return *mapped;
  }
  // Step by step, each step by the lookup rules.
  std::string current = split.root;
  const int isDir = IsDirectory(current);
  if (isDir < 0) return FailedWith(errno);
  if (isDir == 0) return {};
  if (parts.empty()) return Mapped(Lookup::Found, current);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int error = 0;
    const int entered = EnterDirectory(current, parts[i], error);
    if (entered < 0) return FailedWith(error);
    if (entered == 0) return {};
  }
  int error = 0;
  const std::string entry = FindEntry(current, parts.back(), &error);
  if (error != 0) return FailedWith(error);
  if (entry.empty()) return Mapped(Lookup::LastMissing, JoinHost(current, parts.back()));
  return Mapped(Lookup::Found, JoinHost(current, entry));
}

}  // namespace host
