#include "templates/probe_search.h"

#include <string_view>

#include "templates/file_listing.h"

namespace {

// The root is level 0; directories at this level are tested but not listed.
constexpr unsigned kDeepestLevel = 3;
constexpr char kAllNames[] = "*.*";

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// Descends into each subdirectory of the walk's directory in turn, until one
// holds the file. A listing that the host breaks off counts as complete.
bool SearchSubdirectories(TreeWalk& walk, size_t slot, std::string& result,
                          const std::string& name, OpenFile& found) {
  walk.searchPath.replace(slot, std::string::npos, kAllNames);
  FileListing listing;
  if (listing.First(walk.searchPath, MUST_HAVE_DIRECTORY | FILE_DIRECTORY) != NO_ERROR) {
    return false;  // an unreadable directory is not descended into
  }
  do {
    const std::string_view entry = listing.name();
    if (IsDotEntry(entry)) continue;
    walk.searchPath.replace(slot, std::string::npos, entry);
    walk.searchPath += '\\';
    ++walk.depth;
    if (SearchDirectoryTree(walk, result, name, found)) return true;
  } while (listing.Next() == NO_ERROR);
  return false;
}

}  // namespace

bool FileExists(const std::string& path) {
  OpenFile file;
  return file.Open(path) == NO_ERROR;
}

bool SearchDirectoryTree(TreeWalk& walk, std::string& result, const std::string& name,
                         OpenFile& file) {
  if (!walk.started) {
    walk.searchPath = result.substr(0, 2) + '\\';
    walk.started = true;
  }
  const size_t slot = walk.searchPath.rfind('\\') + 1;
  walk.searchPath.replace(slot, std::string::npos, name);
  bool found = false;
  // Opened as FileExists opens it, and kept open: its directory is the one
  // the cleanup goes on in.
  if (file.Open(walk.searchPath) == NO_ERROR) {
    result = walk.searchPath;
    found = true;
  } else if (walk.depth < kDeepestLevel) {
    found = SearchSubdirectories(walk, slot, result, name, file);
  }
  // The caller raised the depth before descending; each level lowers it on
  // its way out, so it is back at the caller's value.
  --walk.depth;
  return found;
}

bool FindProbeFile(std::string& path, OpenFile& found) {
  const size_t backslash = path.rfind('\\');
  if (backslash == std::string::npos) return false;
  std::string directory = path.substr(0, backslash);
  const std::string name = path.substr(backslash + 1);
  TreeWalk walk;
  if (!SearchDirectoryTree(walk, directory, name, found)) return false;
  path = directory;
  return true;
}
