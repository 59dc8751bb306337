#include "templates/probe_search.h"

#include <memory>
#include <string_view>
#include <vector>

#include "platform/read_ahead.h"
#include "templates/file_listing.h"

namespace {

// The root is level 0; directories at this level are tested but not listed.
constexpr unsigned kDeepestLevel = 3;
constexpr char kAllNames[] = "*.*";

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// One walk: the path it is in, shared by all levels of the recursion (each
// level writes names after its own last backslash), and what it looks for.
struct Walk {
  std::string searchPath;
  const std::string& name;
  std::string& result;
  OpenFile& found;
  os2::DirectoryReadAhead& readAhead;
};

bool SearchLevel(Walk& walk, unsigned depth);

// Descends into each of `names`, the subdirectories that a listing of the
// walk's directory gives, in turn, until one holds the file.
bool SearchListed(Walk& walk, size_t slot, unsigned depth, const std::vector<std::string>& names) {
  for (const std::string& entry : names) {
    walk.searchPath.resize(slot);
    walk.searchPath += entry;
    walk.searchPath += '\\';
    if (SearchLevel(walk, depth + 1)) return true;
  }
  return false;
}

// Descends into each subdirectory of the walk's directory in turn, until one
// holds the file. A listing that the host breaks off counts as complete.
bool SearchSubdirectories(Walk& walk, size_t slot, unsigned depth) {
  walk.searchPath.resize(slot);
  walk.searchPath += kAllNames;
  FileListing listing;
  if (listing.First(walk.searchPath, MUST_HAVE_DIRECTORY | FILE_DIRECTORY) != NO_ERROR) {
    return false;  // an unreadable directory is not descended into
  }
  do {
    const std::string_view entry = listing.name();
    if (IsDotEntry(entry)) continue;
    walk.searchPath.resize(slot);
    walk.searchPath += entry;
    walk.searchPath += '\\';
    // Each descent goes one level down, whatever its siblings did.
    if (SearchLevel(walk, depth + 1)) return true;
  } while (listing.Next() == NO_ERROR);
  return false;
}

// Tests the directory the walk is in, at level `depth`, then what lies
// below it.
// Where the helpers read the directory ahead, their account stands for the
// walk's own calls there: the file is opened only where an entry has its
// name in some case, and the subdirectories come from their listing.
bool SearchLevel(Walk& walk, unsigned depth) {
  const size_t slot = walk.searchPath.rfind('\\') + 1;
  walk.searchPath.resize(slot);
  const os2::DirectoryReadAhead::Directory known = walk.readAhead.Take(walk.searchPath);
  if (known.known && known.empty) return false;
  walk.searchPath += walk.name;
  // Opened as FileExists opens it, and kept open: its directory is the one
  // the cleanup goes on in.
  if ((!known.known || known.mayHoldName) && walk.found.Open(walk.searchPath) == NO_ERROR) {
    walk.result = walk.searchPath;
    return true;
  }
  if (depth >= kDeepestLevel) return false;
  if (known.known) return SearchListed(walk, slot, depth, known.subdirectories);
  return SearchSubdirectories(walk, slot, depth);
}

// The walk of the drive of `start`, taking what `readAhead` has read.
bool SearchTree(std::string_view start, const std::string& name, std::string& result,
                OpenFile& found, os2::DirectoryReadAhead& readAhead) {
  Walk walk{std::string(start.substr(0, 2)) + '\\', name, result, found, readAhead};
  return SearchLevel(walk, 0);
}

// The directory part and the name of a full file path; false without a
// backslash.
bool SplitProbePath(const std::string& path, std::string& directory, std::string& name) {
  const size_t backslash = path.rfind('\\');
  if (backslash == std::string::npos) return false;
  directory = path.substr(0, backslash);
  name = path.substr(backslash + 1);
  return true;
}

}  // namespace

bool FileExists(const std::string& path) {
  OpenFile file;
  return file.Open(path) == NO_ERROR;
}

bool SearchDirectoryTree(std::string_view start, const std::string& name,
                         std::string& result, OpenFile& found) {
  // Helpers read the directories ahead of the walk.
  os2::DirectoryReadAhead readAhead(start, kDeepestLevel, name);
  return SearchTree(start, name, result, found, readAhead);
}

std::unique_ptr<os2::DirectoryReadAhead> StartProbeReadAhead(const std::string& path) {
  std::string directory, name;
  if (!SplitProbePath(path, directory, name)) return nullptr;
  return std::make_unique<os2::DirectoryReadAhead>(directory, kDeepestLevel, name);
}

bool FindProbeFile(std::string& path, OpenFile& found, os2::DirectoryReadAhead& readAhead) {
  std::string directory, name;
  if (!SplitProbePath(path, directory, name)) return false;
  std::string result;
  if (!SearchTree(directory, name, result, found, readAhead)) return false;
  path = result;
  return true;
}

bool FindProbeFile(std::string& path, OpenFile& found) {
  const std::unique_ptr<os2::DirectoryReadAhead> readAhead = StartProbeReadAhead(path);
  return readAhead && FindProbeFile(path, found, *readAhead);
}
