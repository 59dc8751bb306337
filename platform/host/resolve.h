// Looking a path up so that what is found cannot be swapped afterwards: the
// walk takes each step from a directory descriptor it holds, follows symbolic
// links itself, one step at a time, and hands back descriptors; every later
// operation acts on those, never on the path text again.
//
// A step into another user's files is refused, as systemd's chase() with
// CHASE_SAFE refuses it: from a directory that a user other than root owns,
// the walk does not move to an entry that a different user owns, whether a
// directory, a file or a link, nor to what a link names. Nor does it follow a
// link of a user other than root to what another user owns. A refused step is
// a name that does not exist for the program.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/host/fd.h"
#include "platform/host/host_path.h"
#include "platform/host/path_map.h"

namespace host {

// A directory held open (O_PATH, or for reading when a listing opened it)
// for looking names up in it and acting on them, as it was when the walk
// entered it. Copies share the descriptor.
struct HeldDir {
  SharedDirFd fd;
  struct stat st = {};
  HostPath host;  // its host path, for messages only

  HeldDir Copy() const { return *this; }
};

// True when moving from `from` (a directory, or a link being followed) to
// `to` would step into another user's files.
bool UnsafeStep(const struct stat& from, const struct stat& to);

// Whether the last component, when it is a symbolic link, is followed.
enum class Follow { Last, NotLast };
// How the path's own components are looked up: as the utility's paths are
// (exact name first, else the first in byte order that equals it without
// regard to case), or exactly, as the kernel would.
enum class Names { Folded, Exact };

// What a lookup found. A host call that failed on the way is no state of
// it but the error of the lookup: the host could not tell, and guessing
// "missing" could make a lookup settle on another entry.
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

ErrorOr<Resolved> Resolve(std::string_view path, Follow follow,
                          Names names = Names::Folded);

// A found entry opened anew for I/O with `flags` (O_NOFOLLOW and O_CLOEXEC
// added): through its directory, and only when it is still the very file the
// walk found. A FIFO or device never blocks the open (O_NONBLOCK is the
// caller's to give).
ErrorOr<Fd> OpenFound(const Resolved& found, int flags);

// The entry `name` of `dir` as it stands now, opened for I/O with `flags`
// (O_NOFOLLOW and O_CLOEXEC added), and what it is: a link there is not
// followed (ELOOP), and an entry of another user than the directory's owner
// is refused (ENOENT) unless root owns the directory.
struct OpenedEntry {
  Fd fd;
  struct stat st = {};
};
ErrorOr<OpenedEntry> OpenInDir(const HeldDir& dir, const std::string& name, int flags);

// `dir` opened for reading its entries or for fsync.
ErrorOr<Fd> OpenForListing(const HeldDir& dir);

// The entry of `dir` that `name` names by the folded rule, "" when there is
// none. An unreadable directory hides only the names that differ in case.
ErrorOr<std::string> FindEntryIn(const HeldDir& dir, std::string_view name);

// The subdirectory `name` of the directory open as `dirFd` (whose host path
// is `dirHost`), which its listing shows as a directory (no link), opened
// for reading its entries (only held, O_PATH, when it may not be read) and
// described: what a walk into it needs, in one open and one fstat. Whatever
// stands at `name` now that is not a directory gives ENOTDIR (a link:
// ELOOP); nothing there, ENOENT.
ErrorOr<HeldDir> OpenListedDirectory(int dirFd, const HostPath& dirHost,
                                     const std::string& name);

// While one lives, a path whose directory text is `key` is looked up from
// `dir` rather than walked again: an open listing holds the directory it
// lists and the subdirectory it returned last, an open file the directory
// it was found in, so a name swapped meanwhile cannot send a later call on
// the same path elsewhere. A directory that the listing opened for reading
// is read by the first lookup of a name in it, which then needs no other
// call to tell whether the name is there in any letter case.
class DirectoryHold {
 public:
  DirectoryHold() = default;
  DirectoryHold(std::string_view key, HeldDir dir);
  // The key of the entry `name` of the directory that `key` names, into
  // `into` (whose storage a caller that makes many may reuse).
  static void EntryKey(std::string_view key, std::string_view name, std::string& into);
  DirectoryHold(DirectoryHold&& other) noexcept;
  DirectoryHold& operator=(DirectoryHold&& other) noexcept;
  DirectoryHold(const DirectoryHold&) = delete;
  DirectoryHold& operator=(const DirectoryHold&) = delete;
  ~DirectoryHold();

  // The path text `dirText` (ending in a separator) and then `name` is how
  // callers name the held directory: the next lookup of a name in it by
  // that text looks it up there without taking the text apart. One held
  // directory at a time has a text, the one given it last.
  void SetText(std::string_view dirText, std::string_view name);

 private:
  void Release();
  int slot_ = -1;  // in the registry of held directories
};

struct MappedPath {
  Lookup state = Lookup::DirMissing;
  // The host path: existing components by their names on disk, a missing last
  // component as written.
  std::string host;
};

// Looks `path` up component by component: an entry of exactly that name wins,
// otherwise the first in byte order of those equal to it case-insensitively.
ErrorOr<MappedPath> MapPath(std::string_view path);

// The entry of the host directory `dir` that `name` names, by the rule
// above, or "" when there is none (an unreadable directory hides only the
// entries that differ in case).
ErrorOr<std::string> FindEntry(const std::string& dir, std::string_view name);

}  // namespace host
