// DosFindFirst, DosFindNext, DosFindClose: listing a host directory by an
// OS/2 wildcard pattern and attribute filter, one entry per call, in the
// order the host returns the entries.

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/host/directory_entries.h"
#include "platform/host/entry_attributes.h"
#include "platform/host/fd.h"
#include "platform/host/path_map.h"
#include "platform/host/resolve.h"
#include "platform/names.h"
#include "platform/os2.h"
#include "platform/os2/file_time.h"
#include "platform/os2/os2_error.h"
#include "platform/os2/wildcard.h"

namespace {

// An open listing. What it reads with is owned here, so a listing is closed
// by DosFindClose, by a new DosFindFirst on the same handle, and at the
// latest when the process ends.
struct Listing {
  host::HeldDir listed;  // the directory as the lookup found it
  host::EntryReader entries;
  // Paths in the listed directory mean it while the listing is open, and
  // paths in the subdirectory it returned last that one, until the next.
  std::string key;
  host::DirectoryHold hold;
  host::DirectoryHold entryHold;
  std::string entryKey;  // the key of that subdirectory
  std::string dirText;   // the listed directory as the caller wrote it
  std::string pattern;
  ULONG filter = FILE_NORMAL;
};

class Listings {
 public:
  std::map<HDIR, Listing> open;
  HDIR NewHandle() {
    while (next_ == HDIR_SYSTEM || next_ == HDIR_CREATE || open.count(next_) != 0) {
      ++next_;
    }
    return next_++;
  }

 private:
  HDIR next_ = HDIR_SYSTEM + 1;
};

Listings& AllListings() {
  static Listings listings;
  return listings;
}

APIRET FromErrno(int error) { return host::Os2Error(error, ERROR_PATH_NOT_FOUND); }

// The directory part of a file pattern (with its drive, if any) and
// the pattern after its last separator.
void SplitSpec(std::string_view fileSpec, std::string& dir, std::string& pattern) {
  size_t cut = fileSpec.size();
  while (cut > 0 && !os2::IsSeparator(fileSpec[cut - 1])) --cut;
  if (cut == 0 && os2::IsDrivePath(fileSpec)) cut = 2;
  dir = fileSpec.substr(0, cut);
  pattern = fileSpec.substr(cut);
}

ULONG Clamp(long long value) {
  return value < 0 ? 0 : value > 0xffffffffLL ? 0xffffffffu : ULONG(value);
}

void FillEntry(const std::string& name, const host::EntryInfo& info,
               FILEFINDBUF3& entry) {
  std::memset(&entry, 0, sizeof entry);
  static os2::StampCache creation, access, write;
  const os2::Stamp created = creation.Of(info.st.st_ctime);
  const os2::Stamp accessed = access.Of(info.st.st_atime);
  const os2::Stamp written = write.Of(info.st.st_mtime);
  entry.fdateCreation = created.date;
  entry.ftimeCreation = created.time;
  entry.fdateLastAccess = accessed.date;
  entry.ftimeLastAccess = accessed.time;
  entry.fdateLastWrite = written.date;
  entry.ftimeLastWrite = written.time;
  if ((info.attributes & FILE_DIRECTORY) == 0) {
    entry.cbFile = Clamp(info.st.st_size);
    entry.cbFileAlloc = Clamp(static_cast<long long>(info.st.st_blocks) * 512);
  }
  entry.attrFile = info.attributes;
  entry.cchName = static_cast<std::uint8_t>(name.size());
  std::memcpy(entry.achName, name.c_str(), name.size() + 1);
}

// A subdirectory that the listing shows as one (no link) is opened and
// described in one go, and held for the paths in it until the listing moves
// on: a walk that goes on into it starts from there, and its first lookup
// there reads it. Anything else at the name now (a link, a file) is
// described as it is.
host::ErrorOr<host::EntryInfo> EnterSubdirectory(Listing& listing, const std::string& name) {
  const host::HeldDir& listed = listing.listed;
  host::ErrorOr<host::HeldDir> sub = host::OpenListedDirectory(listed.fd.get(), listed.host, name);
  if (!sub) {
    const int error = sub.error().value();
    if (error != ENOTDIR && error != ELOOP) return sub.error();
    return host::DescribeEntry(listed.fd.get(), name, {DT_UNKNOWN, listed.st.st_dev});
  }
  host::EntryInfo info = host::DescribeDirectory(sub->fd.get(), name, sub->st, listed.st.st_dev);
  // A step that the lookup would refuse is left to the lookup to refuse.
  if (!host::UnsafeStep(listed.st, sub->st)) {
    host::EntryKey(listing.key, name, listing.entryKey);
    listing.entryHold = host::DirectoryHold(listing.entryKey, std::move(*sub));
    // A walk names it next by the listing's own text and the name.
    listing.entryHold.SetText(listing.dirText, name);
  }
  return info;
}

// The next entry that matches the listing's pattern and filter, into `entry`.
// ERROR_NO_MORE_FILES at the end; another code when the host's read fails.
APIRET NextMatch(Listing& listing, PVOID result) {
  listing.entryHold = host::DirectoryHold();
  const host::HeldDir& listed = listing.listed;
  for (;;) {
    const struct dirent64* found = listing.entries.Next();
    if (found == nullptr) {
      const std::error_code error = listing.entries.error();
      return error ? FromErrno(error.value()) : ERROR_NO_MORE_FILES;
    }
    const std::string name = found->d_name;
    if (!host::FitsOs2Path(name)) continue;
    if (!os2::MatchesWildcard(listing.pattern, name)) continue;
    // Most entries that a filter leaves out show it by name and type alone.
    if (!host::MayPassFilter(name, found->d_type, listing.filter)) continue;
    // "." and ".." are no subdirectory to go into: no path's text keeps
    // them, so holding them would serve nothing.
    const bool dots = name == "." || name == "..";
    // A file system that does not tell the type (FUSE ones answering from
    // their own cache do not) may still have a subdirectory here: opening
    // it as one tells, and a file or link only fails that open.
    const bool mayEnter = found->d_type == DT_DIR ||
                          (found->d_type == DT_UNKNOWN && (listing.filter & FILE_DIRECTORY) != 0);
    host::ErrorOr<host::EntryInfo> info =
        mayEnter && !dots
            ? EnterSubdirectory(listing, name)
            : host::DescribeEntry(listed.fd.get(), name, {found->d_type, listed.st.st_dev});
    if (!info || !host::PassesFilter(info->attributes, listing.filter)) continue;
    FillEntry(name, *info, *static_cast<FILEFINDBUF3*>(result));
    return NO_ERROR;
  }
}

// How the listing reads `dir`'s entries from the start: what a lookup's read
// of them kept, else its descriptor that nobody has read yet, else one opened
// for it.
host::ErrorOr<host::EntryReader> ReadEntries(const host::HeldDir& dir) {
  if (std::optional<host::KeptEntries> kept = dir.fd.TakeKept()) {
    return host::EntryReader::Replaying(std::move(*kept));
  }
  if (const int unread = dir.fd.TakeUnread(); unread >= 0) {
    return host::EntryReader::Borrowing(unread);
  }
  host::ErrorOr<host::Fd> fd = host::OpenForListing(dir);
  if (!fd) return fd.error();
  return host::EntryReader::Owning(std::move(*fd));
}

APIRET OpenListing(PCSZ fileSpec, ULONG filter, Listing& listing) {
  SplitSpec(fileSpec, listing.dirText, listing.pattern);
  host::ErrorOr<host::Resolved> found = host::Resolve(listing.dirText, host::Follow::Last);
  if (!found) return FromErrno(found.error().value());
  if (!found->isDirectory()) return ERROR_PATH_NOT_FOUND;
  listing.key = found->entryKey();
  listing.listed = std::move(*found).TakeDirectory();
  host::ErrorOr<host::EntryReader> entries = ReadEntries(listing.listed);
  if (!entries) return FromErrno(entries.error().value());
  listing.entries = std::move(*entries);
  listing.hold = host::DirectoryHold(listing.key, listing.listed);
  listing.filter = filter;
  return NO_ERROR;
}

bool ValidRequest(PVOID result, ULONG resultLength, PULONG count) {
  // One entry per call, which OS/2 allows for any count asked for; the buffer
  // must hold an entry of the longest name.
  return result != nullptr && count != nullptr && *count >= 1 &&
         resultLength >= sizeof(FILEFINDBUF3);
}

}  // namespace

APIRET DosFindFirst(PCSZ fileSpec, PHDIR dir, ULONG attribute, PVOID result,
                    ULONG resultLength, PULONG count, ULONG infoLevel) {
  if (fileSpec == nullptr || dir == nullptr || infoLevel != FIL_STANDARD) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!ValidRequest(result, resultLength, count)) return ERROR_BUFFER_OVERFLOW;
  Listings& listings = AllListings();
  HDIR handle = *dir;
  if (handle != HDIR_CREATE && handle != HDIR_SYSTEM &&
      listings.open.count(handle) == 0) {
    return ERROR_INVALID_HANDLE;
  }
  // A handle given again starts a new listing in place of the old one.
  if (handle != HDIR_CREATE) listings.open.erase(handle);
  *count = 0;

  Listing listing;
  APIRET rc = OpenListing(fileSpec, attribute, listing);
  if (rc == NO_ERROR) rc = NextMatch(listing, result);
  if (rc != NO_ERROR) return rc;  // nothing stays open
  if (handle == HDIR_CREATE) handle = listings.NewHandle();
  listings.open.emplace(handle, std::move(listing));
  *dir = handle;
  *count = 1;
  return NO_ERROR;
}

APIRET DosFindNext(HDIR dir, PVOID result, ULONG resultLength, PULONG count) {
  auto it = AllListings().open.find(dir);
  if (it == AllListings().open.end()) return ERROR_INVALID_HANDLE;
  if (!ValidRequest(result, resultLength, count)) return ERROR_BUFFER_OVERFLOW;
  *count = 0;
  APIRET rc = NextMatch(it->second, result);
  if (rc == NO_ERROR) *count = 1;
  return rc;
}

APIRET DosFindClose(HDIR dir) {
  return AllListings().open.erase(dir) == 1 ? NO_ERROR : ERROR_INVALID_HANDLE;
}
