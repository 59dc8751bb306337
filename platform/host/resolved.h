// What a lookup of a path found.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/host/fd.h"
#include "platform/host/held_dir.h"
#include "platform/host/host_path.h"
#include "platform/host/path_map.h"

namespace host {

// A host call that failed on the way is no state of it but the error of the
// lookup: the host could not tell, and guessing "missing" could make a
// lookup settle on another entry.
struct Resolved {
  Lookup state = Lookup::DirMissing;
  // A step into another user's files was refused on the way (the state then
  // says missing).
  bool refused = false;
  // Found and LastMissing: the directory that holds the entry (after a
  // followed link: the directory of what it names).
  HeldDir dir;
  // The entry's name there: as on disk when found, as written when missing;
  // "." when the path names a directory with no last name (a drive's root).
  std::string name;
  // Found: the entry itself, opened O_PATH without following it (what a
  // followed link names), and what it was then; for a path that names a
  // directory with no last name, `entry` stays closed and `dir` is it.
  Fd entry;
  struct stat st = {};
  // The host path of the entry, for messages and the path lookup's callers:
  // worked out when asked, as most lookups never need it.
  std::string host() const;
  // The same, kept as its directory's path and its name.
  HostPath hostPath() const;
  // Texts under which open handles may hold the entry, when it is a
  // directory, and the directory holding it (see DirectoryHold); "" when the
  // path's text does not name them (the parent of what a link names).
  std::string_view entryKey() const { return keys; }
  std::string_view dirKey() const { return std::string_view(keys).substr(0, dirKeyLength); }
  // The entry's key, of which the directory's is the start.
  std::string keys;
  size_t dirKeyLength = 0;

  bool found() const { return state == Lookup::Found; }
  bool isDirectory() const { return found() && S_ISDIR(st.st_mode); }
  // The entry found, a directory, as a held directory.
  HeldDir TakeDirectory() &&;
};

}  // namespace host
