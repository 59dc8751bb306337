#include "platform/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <queue>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/entry_attributes.h"
#include "platform/host/host_calls.h"
#include "platform/host/path_map.h"
#include "platform/host/resolve.h"
#include "platform/names.h"

// The helpers make their calls to the host directly, not through the host
// call table: what they do must not count among the walk's calls, and a
// test's table need not be safe for threads.

namespace {

constexpr int kMostHelpers = 16;
// Directories waiting to be read, at most: about 100 bytes each. Beyond it,
// what a full queue leaves out is simply not read ahead.
constexpr size_t kMostQueued = 16384;
// A directory read in less time than this came from memory. A helper that
// meets this many such in a row stops: where the caches already hold the
// directories, reading them again only takes processor time from the walk.
constexpr auto kFromMemory = std::chrono::microseconds(40);
constexpr int kWarmInARow = 64;

std::atomic<int> configuredHelpers{-1};

int HelpersToStart() {
  const int configured = configuredHelpers.load();
  if (configured >= 0) return std::min(configured, kMostHelpers);
  if (std::memcmp(&host::calls, &host::kRealCalls, sizeof host::calls) != 0) return 0;
  // VORDEX_READ_AHEAD=N: N helpers (0: none), for measuring the walk alone.
  if (const char* wanted = host::calls.getenv("VORDEX_READ_AHEAD")) {
    char* end = nullptr;
    const long number = std::strtol(wanted, &end, 10);
    if (end != wanted && *end == '\0' && number >= 0) {
      return int(std::min<long>(number, kMostHelpers));
    }
  }
  const int cores = int(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMostHelpers);
}

// A directory to read: where it is, and where it comes in the walk's order
// (each level's place in its directory's listing, four bytes big-endian, so
// that the keys sort as a depth-first walk meets the directories).
struct Work {
  std::string order;
  std::string path;  // relative to the drive's root
  unsigned level = 0;
  dev_t parentDevice = 0;
  uid_t parentOwner = 0;
};

struct LaterInWalk {
  bool operator()(const Work& a, const Work& b) const { return a.order > b.order; }
};

}  // namespace

namespace os2 {

struct DirectoryReadAhead::Pool {
  int root = -1;
  unsigned levels = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::priority_queue<Work, std::vector<Work>, LaterInWalk> queue;  // guarded
  int busy = 0;                                                    // guarded
  bool stop = false;                                               // guarded
  std::atomic<bool> stopping{false};
  std::vector<std::thread> helpers;

  void Run();
  // Reads one directory, and adds the subdirectories that the walk may enter
  // to `next`; false when it found no directory there to read.
  bool Read(const Work& work, std::vector<Work>& next);
};

void DirectoryReadAhead::Pool::Run() {
  std::vector<Work> next;
  int warm = 0;  // directories in a row that came from memory
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stop || !queue.empty() || busy == 0; });
      if (stop || queue.empty()) return;  // stopped, or every directory read
      work = queue.top();
      queue.pop();
      ++busy;
    }
    next.clear();
    const auto started = std::chrono::steady_clock::now();
    const bool read = Read(work, next);
    const bool fromMemory = std::chrono::steady_clock::now() - started < kFromMemory;
    warm = read && fromMemory ? warm + 1 : 0;
    {
      std::lock_guard lock(mutex);
      --busy;
      for (Work& sub : next) {
        if (queue.size() >= kMostQueued) break;
        queue.push(std::move(sub));
      }
    }
    changed.notify_all();
    if (warm >= kWarmInARow) return;
  }
}

bool DirectoryReadAhead::Pool::Read(const Work& work, std::vector<Work>& next) {
  const int fd = ::openat(root, work.path.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (work.level > 0 ? O_NOFOLLOW : 0));
  if (fd < 0) return false;
  struct stat st;
  bool enter = ::fstat(fd, &st) == 0;
  if (enter && work.level > 0) {
    // What the walk would not enter: another user's directory, or the root of
    // one of the kernel's file systems.
    struct stat parent = {};
    parent.st_uid = work.parentOwner;
    struct statfs fs;
    enter = !host::UnsafeStep(parent, st) &&
            (st.st_dev == work.parentDevice || ::fstatfs(fd, &fs) != 0 ||
             !host::IsKernelFileSystemType(static_cast<unsigned long>(fs.f_type)));
  }
  alignas(struct dirent64) char buffer[32 * 1024];
  std::uint32_t place = 0;
  while (enter && !stopping.load(std::memory_order_relaxed)) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (work.level >= levels || name[0] == '.') continue;  // deep enough, or hidden
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      Work sub;
      sub.order = work.order;
      for (int shift = 24; shift >= 0; shift -= 8) sub.order += char(place >> shift);
      ++place;
      sub.path = work.path == "." ? name : work.path + '/' + name;
      sub.level = work.level + 1;
      sub.parentDevice = st.st_dev;
      sub.parentOwner = st.st_uid;
      next.push_back(std::move(sub));
    }
  }
  ::close(fd);
  return enter;
}

DirectoryReadAhead::DirectoryReadAhead(std::string_view start, unsigned levels) {
  const int helpers = HelpersToStart();
  if (helpers == 0 || !os2::IsDrivePath(start)) return;
  const std::string root = host::DriveRoot(start[0]);
  if (root.empty()) return;
  auto pool = std::make_unique<Pool>();
  pool->root = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (pool->root < 0) return;
  pool->levels = levels;
  pool->queue.push(Work{std::string(), ".", 0, 0, 0});
  for (int i = 0; i < helpers; ++i) {
    try {
      pool->helpers.emplace_back([p = pool.get()] { p->Run(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers, or none: only slower
    }
  }
  pool_ = std::move(pool);
}

DirectoryReadAhead::~DirectoryReadAhead() {
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stop = true;
  }
  pool_->stopping.store(true, std::memory_order_relaxed);
  pool_->changed.notify_all();
  for (std::thread& helper : pool_->helpers) helper.join();
  ::close(pool_->root);
}

void DirectoryReadAhead::SetHelpers(int helpers) { configuredHelpers.store(helpers); }

}  // namespace os2
