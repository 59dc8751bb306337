// How an OS/2 path names a host file: drive letters mapped to host
// directories, `\` and `/` both separators, `.` and `..` resolved by name
// (never above a drive's root), and each component looked up without regard
// to letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// The host directory that is the root of drive `letter` (OS2_DRIVE_X; drive C
// defaults to HOME), or "" when the drive is not mapped.
std::string DriveRoot(char letter);
// The same as the variable's own text, with nothing copied: null when the
// drive maps nowhere.
const char* DriveRootText(char letter);

// A path taken apart: the host directory it starts from and its components,
// with `.` and `..` already resolved by name.
struct SplitPath {
  bool mapped = true;     // false: a drive that is not mapped
  std::string root;       // a drive's host directory, "/" or "."
  std::vector<std::string> components;
};
SplitPath Split(std::string_view path);

enum class Lookup {
  Found,        // every component exists
  LastMissing,  // the directories exist, the last component does not
  DirMissing,   // a directory on the way is missing (or the drive unmapped)
};

// Joins a host directory and a name.
std::string JoinHost(const std::string& dir, std::string_view name);

}  // namespace host
