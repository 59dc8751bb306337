#include "platform/testing/host_behaviour.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "platform/host/host_calls.h"
#include "platform/rt/line_reader.h"

namespace host::behaviour {

const size_t kTextReadSize = rt::LineReader::kReadSize;

namespace {

struct State {
  bool active = false;
  bool everyDirectoryUnreadable = false;
  dev_t unreadableDevice = 0;
  ino_t unreadableInode = 0;
  bool unreadable = false;
  int creationError = 0;
  bool scratchNamesTaken = false;
  std::function<void(const std::string&, const std::string&)> race;
  std::function<bool(const std::string&, const std::string&)> opening;
  int creations = 0;
  bool breaking = false;
  dev_t brokenDevice = 0;
  ino_t brokenInode = 0;
  int entriesBeforeBreak = 0;
  int closeError = 0;
  std::function<void(std::string_view)> afterOpen;
  std::function<void(void*, ssize_t)> afterListingRead;
};
State state;

// The host path of the directory open as `fd`.
std::string PathOf(int fd) {
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t size = readlink(link, path, sizeof path - 1);
  return size < 0 ? std::string() : std::string(path, size_t(size));
}

// An open that would read the entries of a directory: of "." of a held
// descriptor, or of a directory by its name in its parent.
bool IsListing(int flags) { return (flags & O_PATH) == 0 && (flags & O_DIRECTORY) != 0; }

bool IsUnreadable(int fd) {
  if (state.everyDirectoryUnreadable) return true;
  struct stat st;
  return state.unreadable && host::kRealCalls.fstat(fd, &st) == 0 &&
         st.st_dev == state.unreadableDevice && st.st_ino == state.unreadableInode;
}

// Runs the race set by BeforeOpening, if any, for an open of `path` in `dir`.
void RaceBeforeOpening(int dir, const char* path) {
  if (!state.opening) return;
  // Run from a copy: the race may set another one meanwhile.
  const auto race = state.opening;
  if (race(PathOf(dir), path)) state.opening = nullptr;
}

int OpenAsBehaved(int dir, const char* path, int flags, mode_t mode) {
  if (IsListing(flags)) {
    RaceBeforeOpening(dir, path);
    const int fd = host::kRealCalls.openat(dir, path, flags, mode);
    if (fd >= 0 && IsUnreadable(fd)) {
      host::kRealCalls.close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  }
  const bool creating = (flags & O_CREAT) != 0;
  if (creating) {
    ++state.creations;
    if (state.race) {
      auto race = std::move(state.race);
      state.race = nullptr;
      race(PathOf(dir), path);
    }
    if (state.creationError != 0) {
      errno = state.creationError;
      return -1;
    }
  } else if (state.scratchNamesTaken && std::string_view(path).ends_with(".CTN")) {
    return host::kRealCalls.open("/", O_PATH | O_CLOEXEC, 0);
  } else if ((flags & O_PATH) == 0) {
    RaceBeforeOpening(dir, path);
  }
  return host::kRealCalls.openat(dir, path, flags, mode);
}

int OpenAt(int dir, const char* path, int flags, mode_t mode) {
  const int fd = OpenAsBehaved(dir, path, flags, mode);
  if (state.afterOpen) {
    const int error = errno;
    state.afterOpen(path);
    errno = error;
  }
  return fd;
}

int Close(int fd) {
  if (state.closeError == 0) return host::kRealCalls.close(fd);
  const bool writeOnly = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY;
  const int rc = host::kRealCalls.close(fd);
  if (rc != 0 || !writeOnly) return rc;
  errno = state.closeError;
  return -1;
}

bool IsBroken(int fd) {
  struct stat st;
  return state.breaking && host::kRealCalls.fstat(fd, &st) == 0 &&
         st.st_dev == state.brokenDevice && st.st_ino == state.brokenInode;
}

// Each read of the broken directory (a descriptor of it, from its start)
// gets its entries one per call, from a copy of them all, and the error
// after as many as the case says.
struct BrokenRead {
  std::vector<char> records;
  size_t at = 0;
  int given = 0;
};
std::map<int, BrokenRead> brokenReads;

ssize_t ReadAsBehaved(int fd, void* buffer, size_t size) {
  if (!IsBroken(fd)) return host::kRealCalls.getdents64(fd, buffer, size);
  auto [it, fresh] = brokenReads.try_emplace(fd);
  BrokenRead& read = it->second;
  if (fresh) {
    alignas(struct dirent64) char block[32 * 1024];
    ssize_t got;
    while ((got = host::kRealCalls.getdents64(fd, block, sizeof block)) > 0) {
      read.records.insert(read.records.end(), block, block + got);
    }
  }
  if (read.given >= state.entriesBeforeBreak) {
    brokenReads.erase(it);
    errno = EIO;
    return -1;
  }
  if (read.at >= read.records.size()) return 0;
  const auto* entry = reinterpret_cast<const struct dirent64*>(read.records.data() + read.at);
  if (entry->d_reclen > size) {
    errno = EINVAL;
    return -1;
  }
  std::memcpy(buffer, entry, entry->d_reclen);
  read.at += entry->d_reclen;
  ++read.given;
  return entry->d_reclen;
}

ssize_t GetDents64(int fd, void* buffer, size_t size) {
  const ssize_t got = ReadAsBehaved(fd, buffer, size);
  if (state.afterListingRead) {
    const int error = errno;
    state.afterListingRead(buffer, got);
    errno = error;
  }
  return got;
}

}  // namespace

HostBehaviour::HostBehaviour() {
  if (state.active) std::abort();
  state = State();
  state.active = true;
  host::calls.openat = OpenAt;
  host::calls.getdents64 = GetDents64;
  host::calls.close = Close;
}

HostBehaviour::~HostBehaviour() {
  host::calls = host::kRealCalls;
  state = State();
  brokenReads.clear();
}

void HostBehaviour::MakeUnreadable(const std::string& path) {
  if (path.empty()) {
    state.everyDirectoryUnreadable = true;
    return;
  }
  struct stat st;
  state.unreadable = stat(path.c_str(), &st) == 0;
  state.unreadableDevice = st.st_dev;
  state.unreadableInode = st.st_ino;
}

void HostBehaviour::BreakListingAfter(const std::string& path, int entries) {
  struct stat st;
  state.breaking = stat(path.c_str(), &st) == 0;
  state.brokenDevice = st.st_dev;
  state.brokenInode = st.st_ino;
  state.entriesBeforeBreak = entries;
}

void HostBehaviour::FailFileCreation(int error) { state.creationError = error; }
void HostBehaviour::FailClosingWriteOnly(int error) {
  state.closeError = error;
}
void HostBehaviour::AfterEachOpen(std::function<void(std::string_view)> after) {
  state.afterOpen = std::move(after);
}
void HostBehaviour::AfterEachListingRead(std::function<void(void*, ssize_t)> after) {
  state.afterListingRead = std::move(after);
}
void HostBehaviour::TakeEveryScratchName() { state.scratchNamesTaken = true; }
void HostBehaviour::BeforeNextCreation(
    std::function<void(const std::string&, const std::string&)> race) {
  state.race = std::move(race);
}
void HostBehaviour::BeforeOpening(
    std::function<bool(const std::string&, const std::string&)> race) {
  state.opening = std::move(race);
}
int HostBehaviour::creations() const { return state.creations; }

}  // namespace host::behaviour
