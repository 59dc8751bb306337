// Finding a file of a given name on a drive by a bounded depth-first walk:
// how the Templates folder cleanup finds its probe's data file when it is
// not at the usual place.
#pragma once

#include <string>

#include "platform/os2.h"
#include "templates/open_file.h"

// The state of one walk: the path it is in, shared by all levels of the
// recursion (each level writes names after its own last backslash), the
// number of levels below the drive's root, and whether the drive prefix has
// been fixed yet. One walk serves one search.
struct TreeWalk {
  std::string searchPath;
  unsigned depth = 0;
  bool started = false;
};

// True when `path` opens by OpenExistingFile; a file that exists but cannot
// be opened so counts as missing.
bool FileExists(const std::string& path);

// Looks for a file named `name` in the current directory of the walk and
// below it, down to three levels below the drive's root, depth first in the
// order the directories are listed. On the first call `result` holds the
// starting directory, of which only the drive prefix (its first two
// characters) is used; on success it receives the full path found.
// The file found is left open in `found`.
bool SearchDirectoryTree(TreeWalk& walk, std::string& result, const std::string& name,
                         OpenFile& found);

// Searches the drive of the full file path `path` for a file of its name.
// On success `path` becomes the full path where it was found, and the file
// is left open in `found`; otherwise `path` is left as it was. A path
// without a backslash gives false at once.
bool FindProbeFile(std::string& path, OpenFile& found);
