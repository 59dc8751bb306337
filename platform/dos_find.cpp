// DosFindFirst, DosFindNext, DosFindClose: listing a host directory by an
// OS/2 wildcard pattern and attribute filter, one entry per call, in the
// order the host returns the entries.

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "platform/host/entry_attributes.h"
#include "platform/host/fd.h"
#include "platform/names.h"
#include "platform/os2.h"
#include "platform/host/os2_error.h"
#include "platform/host/path_map.h"
#include "platform/host/resolve.h"
#include "platform/wildcard.h"

namespace {

// An open listing. The directory handle is owned here, so a listing is
// closed by DosFindClose, by a new DosFindFirst on the same handle, and at
// the latest when the process ends.
struct Listing {
  host::Dir dir;
  int dirFd = -1;  // the descriptor inside `dir`
  // Paths in the listed directory mean it while the listing is open.
  host::DirectoryHold hold;
  std::optional<dev_t> device;  // of the listed directory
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

std::uint16_t PackDate(const struct tm& t) {
  const int year = t.tm_year + 1900 - 1980;
  if (year < 0) return (1 << 5) | 1;  // 1 January 1980, the earliest there is
  return std::uint16_t((year > 127 ? 127 : year) << 9 | (t.tm_mon + 1) << 5 |
                       t.tm_mday);
}

std::uint16_t PackTime(const struct tm& t) {
  return std::uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

// A time as an OS/2 date and time. Returned by value: the fields of the
// packed FILEFINDBUF3 may lie at any address, so no reference may bind them.
struct Stamp {
  FDATE date = {0};
  FTIME time = {0};
};

Stamp StampOf(time_t when) {
  Stamp stamp;
  struct tm local;
  if (localtime_r(&when, &local) != nullptr) {
    stamp.date.value = PackDate(local);
    stamp.time.value = PackTime(local);
  }
  return stamp;
}

ULONG Clamp(long long value) {
  return value < 0 ? 0 : value > 0xffffffffLL ? 0xffffffffu : ULONG(value);
}

void FillEntry(const std::string& name, const host::EntryInfo& info,
               FILEFINDBUF3& entry) {
  std::memset(&entry, 0, sizeof entry);
  const Stamp created = StampOf(info.st.st_ctime);
  const Stamp accessed = StampOf(info.st.st_atime);
  const Stamp written = StampOf(info.st.st_mtime);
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

// The next entry that matches the listing's pattern and filter, into `entry`.
// ERROR_NO_MORE_FILES at the end; another code when the host's read fails.
APIRET NextMatch(Listing& listing, PVOID result) {
  for (;;) {
    errno = 0;
    struct dirent* found = host::calls.readdir(listing.dir.get());
    if (found == nullptr) return errno == 0 ? ERROR_NO_MORE_FILES : FromErrno(errno);
    const std::string name = found->d_name;
    // Names no OS/2 path can hold are not listed: put into a path, a name
    // with a backslash would name another file (`x\..\..\y`), and none is
    // that long.
    if (name.size() >= CCHMAXPATHCOMP || name.find('\\') != std::string::npos) {
      continue;
    }
    if (!host::MatchesWildcard(listing.pattern, name)) continue;
    // Most entries that a filter leaves out show it by name and type alone.
    if (!host::MayPassFilter(name, found->d_type, listing.filter)) continue;
    auto info =
        host::DescribeEntry(listing.dirFd, name, {found->d_type, listing.device});
    if (!info || !host::PassesFilter(info->attributes, listing.filter)) continue;
    FillEntry(name, *info, *static_cast<FILEFINDBUF3*>(result));
    return NO_ERROR;
  }
}

APIRET OpenListing(PCSZ fileSpec, ULONG filter, Listing& listing) {
  std::string dir;
  SplitSpec(fileSpec, dir, listing.pattern);
  host::ErrorOr<host::Resolved> found = host::Resolve(dir, host::Follow::Last);
  if (!found) return FromErrno(found.error().value());
  if (!found->isDirectory()) return ERROR_PATH_NOT_FOUND;
  const std::string key = found->entryKey;
  const host::HeldDir held = std::move(*found).TakeDirectory();
  host::ErrorOr<host::Fd> fd = host::OpenForListing(held);
  if (!fd) return FromErrno(fd.error().value());
  listing.dir = host::Dir(host::calls.fdopendir(fd->get()));
  if (!listing.dir.valid()) return FromErrno(errno);
  listing.dirFd = fd->Release();
  listing.hold = host::DirectoryHold(key, held);
  listing.device = held.st.st_dev;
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
