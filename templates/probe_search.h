// Finding a file of a given name on a drive by a bounded depth-first walk:
// how the Templates folder cleanup finds its probe's data file when it is
// not at the usual place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/os2.h"
#include "platform/read_ahead.h"
#include "templates/open_file.h"

// True when `path` opens by OpenExistingFile; a file that exists but cannot
// be opened so counts as missing.
bool FileExists(const std::string& path);

// Looks for a file named `name` on the drive of `start` (only its drive
// prefix, its first two characters, is used): in the root and down to three
// levels below it, depth first in the order the directories are listed.
// The first hit wins; its full path goes into `result`, and the file is left
// open in `found`.
bool SearchDirectoryTree(std::string_view start, const std::string& name,
                         std::string& result, OpenFile& found);

// Searches the drive of the full file path `path` for a file of its name.
// On success `path` becomes the full path where it was found, and the file
// is left open in `found`; otherwise `path` is left as it was. A path
// without a backslash gives false at once.
bool FindProbeFile(std::string& path, OpenFile& found);

// Helpers that read ahead the directories FindProbeFile would search for the
// file of `path`, for a caller that first tests `path` itself: on a drive
// where the file is not there, the search's first directories are read
// while that test waits on the file system. Nothing when `path` has no
// backslash. The file must exist before they start: a helper reports what a
// directory holds when it reads it.
std::unique_ptr<os2::DirectoryReadAhead> StartProbeReadAhead(const std::string& path);

// FindProbeFile, taking what `readAhead` (from StartProbeReadAhead for the
// same path) has read.
bool FindProbeFile(std::string& path, OpenFile& found, os2::DirectoryReadAhead& readAhead);
