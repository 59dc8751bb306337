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
#include <map>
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
#include "platform/os2.h"

// The helpers make their calls through the host call table as it stood when
// the read-ahead started, so that a test can make the file system slow for
// them too; a test that gives the table entries of its own and asks for
// helpers makes those entries safe for threads.

namespace {

// The filter of the walk's listings: the directories it goes into, not
// hidden or system ones. The helpers leave out what it leaves out by the
// same predicates its listing applies.
constexpr ULONG kWalkFilter = MUST_HAVE_DIRECTORY | FILE_DIRECTORY;

// Helpers to start with, at most (one per core up to this).
constexpr int kMostHelpers = 16;
// Helpers at most once reads are seen to wait: on a network file system a
// helper spends its time waiting for answers, not on a core.
constexpr int kMostWaitingHelpers = 64;
// A directory read that took longer than this waited on the file system.
constexpr auto kSlowRead = std::chrono::milliseconds(1);
// Reads by which the helpers judge their pace: when most of a window's reads
// were slow, the helpers grow by a quarter; they keep that only while it
// makes them read faster (by a tenth at least), else they go back and stay.
constexpr int kWindow = 64;
// Directories waiting to be read, at most: about 100 bytes each. Beyond it,
// what a full queue leaves out is simply not read ahead.
constexpr size_t kMostQueued = 16384;
// A directory read in less time than this came from memory. A helper that
// meets this many such in a row stops: where the caches already hold the
// directories, reading them again only takes processor time from the walk.
constexpr auto kFromMemory = std::chrono::microseconds(100);
constexpr int kWarmInARow = 64;
// Accounts of directories waiting for the walk, at most: a few hundred bytes
// each. Beyond it the helpers only read ahead, and the walk makes its calls.
constexpr size_t kMostAccounts = 2048;

std::atomic<int> configuredHelpers{-1};

int HelpersToStart() {
  const int configured = configuredHelpers.load();
  if (configured >= 0) return std::min(configured, kMostWaitingHelpers);
  if (std::memcmp(&host::calls, &host::kRealCalls, sizeof host::calls) != 0) return 0;
  // VORDEX_READ_AHEAD=N: N helpers to start with (0: none), for measuring.
  if (const char* wanted = host::calls.getenv("VORDEX_READ_AHEAD")) {
    char* end = nullptr;
    const long number = std::strtol(wanted, &end, 10);
    if (end != wanted && *end == '\0' && number >= 0) {
      return int(std::min<long>(number, kMostWaitingHelpers));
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

using Clock = std::chrono::steady_clock;

// How many helpers there should be, from how the reads went: more while the
// reads wait on the file system and more helpers read faster.
class HelperCount {
 public:
  explicit HelperCount(int start) : target_(start) {}
  int target() const { return target_; }
  // Counts one read; true when the target changed.
  bool Count(bool slow, Clock::time_point now) {
    if (settled_) return false;
    if (reads_ == 0) windowStart_ = now;
    slow_ += slow;
    if (++reads_ < kWindow) return false;
    const double seconds = std::chrono::duration<double>(now - windowStart_).count();
    const double pace = kWindow / std::max(seconds, 1e-9);
    const bool waited = slow_ * 2 > kWindow;
    reads_ = slow_ = 0;
    if (grown_ > 0 && pace < paceBefore_ * 1.1) {
      target_ -= grown_;  // more helpers did not read faster
      settled_ = true;
      return true;
    }
    if (!waited || target_ >= kMostWaitingHelpers) {
      settled_ = grown_ > 0 || target_ >= kMostWaitingHelpers;
      return false;
    }
    paceBefore_ = pace;
    grown_ = std::min(std::max(target_ / 4, 2), kMostWaitingHelpers - target_);
    target_ += grown_;
    return true;
  }

 private:
  int target_;
  int reads_ = 0, slow_ = 0;
  int grown_ = 0;  // helpers added by the last step, still on trial
  bool settled_ = false;
  double paceBefore_ = 0;
  Clock::time_point windowStart_;
};

}  // namespace

namespace os2 {

// A directory's account for the walk, from when it is queued until the walk
// takes it.
struct Account {
  bool done = false;
  // The walk came to it before a helper had read it, and made its own calls
  // there: nobody takes it, and it goes once it is read.
  bool abandoned = false;
  DirectoryReadAhead::Directory directory;
};

struct DirectoryReadAhead::Pool {
  explicit Pool(int helpers) : count(helpers) {}
  host::Calls calls = host::calls;
  int root = -1;
  unsigned levels = 0;
  std::string name;                        // the file the walk looks for
  std::map<std::string, Account> accounts;  // guarded; by path, as in Work
  std::mutex mutex;
  std::condition_variable changed;
  std::priority_queue<Work, std::vector<Work>, LaterInWalk> queue;  // guarded
  int busy = 0;                                                    // guarded
  bool stop = false;                                               // guarded
  HelperCount count;                                               // guarded
  int running = 0;                                                 // guarded
  // The helpers' reads so far, and those that waited on the file system.
  // While most of them wait (a network file system, a cold disk), the walk
  // waits for a helper rather than make its own calls; where most come from
  // memory, the walk's own calls are answered as fast.
  int reads = 0;                                                   // guarded
  int slowReads = 0;                                               // guarded
  bool ReadsWait() const { return reads >= 4 && slowReads * 2 > reads; }
  std::atomic<bool> stopping{false};
  std::vector<std::thread> helpers;                                // guarded

  // Starts helpers until `running` is the count's target; the lock held.
  void StartHelpers();
  void Run();
  // Reads one directory, and adds the subdirectories that the walk may enter
  // to `next`; false when it found no directory there to read. What the
  // walk's calls would give there goes to `found`.
  bool Read(const Work& work, std::vector<Work>& next, Directory& found);
  // Opens the directory of `work`, described in `st`; -1 where the walk
  // would not go into it or it cannot be read, with what the walk's calls
  // would make of that in `found`.
  int Open(const Work& work, struct stat& st, Directory& found);
};

void DirectoryReadAhead::Pool::StartHelpers() {
  while (!stop && running < count.target()) {
    try {
      helpers.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      return;  // fewer helpers, or none: only slower
    }
    ++running;
  }
}

void DirectoryReadAhead::Pool::Run() {
  std::vector<Work> next;
  int warm = 0;  // directories in a row that came from memory
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stop || !queue.empty() || busy == 0; });
      // Stopped, every directory read, or one helper too many.
      if (stop || queue.empty() || running > count.target()) {
        --running;
        changed.notify_all();  // a walk waiting for the last helper goes on
        return;
      }
      work = queue.top();
      queue.pop();
      ++busy;
    }
    next.clear();
    Directory found;
    const auto started = Clock::now();
    const bool read = Read(work, next, found);
    const auto now = Clock::now();
    warm = read && now - started < kFromMemory ? warm + 1 : 0;
    {
      std::lock_guard lock(mutex);
      --busy;
      // A directory has an account only where its parent's had room.
      const auto it = accounts.find(work.path);
      const bool accounted = it != accounts.end();
      if (accounted) {
        it->second.directory = std::move(found);
        it->second.done = true;
      }
      for (Work& sub : next) {
        if (queue.size() >= kMostQueued) break;
        if (accounted && accounts.size() < kMostAccounts) accounts.try_emplace(sub.path);
        queue.push(std::move(sub));
      }
      if (accounted && it->second.abandoned) accounts.erase(it);
      const bool slow = now - started > kSlowRead;
      if (read) {
        ++reads;
        slowReads += slow;
      }
      if (read && count.Count(slow, now)) StartHelpers();
      if (warm >= kWarmInARow) --running;
    }
    changed.notify_all();
    if (warm >= kWarmInARow) return;
  }
}

int DirectoryReadAhead::Pool::Open(const Work& work, struct stat& st, Directory& found) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (work.level > 0 ? O_NOFOLLOW : 0);
  const int fd = calls.openat(root, work.path.c_str(), flags, 0);
  if (fd < 0) {
    // Gone since its parent was read: its parent's listing leaves it out.
    // Anything else (a link or a file in its place now, a directory that
    // cannot be read) the walk's own calls judge.
    found.known = found.empty = work.level > 0 && errno == ENOENT;
    return -1;
  }
  if (calls.fstat(fd, &st) != 0) {
    calls.close(fd);
    return -1;
  }
  if (work.level == 0) return fd;
  // What the walk would not enter: another user's directory (the lookup
  // refuses the step), or one its listing leaves out (the root of one of
  // the kernel's file systems).
  struct stat parent = {};
  parent.st_uid = work.parentOwner;
  const std::string_view base = std::string_view(work.path).substr(work.path.rfind('/') + 1);
  if (host::UnsafeStep(parent, st) ||
      !host::PassesFilter(
          host::DescribeDirectory(fd, std::string(base), st, work.parentDevice).attributes,
          kWalkFilter)) {
    found.known = found.empty = true;
    calls.close(fd);
    return -1;
  }
  return fd;
}

bool DirectoryReadAhead::Pool::Read(const Work& work, std::vector<Work>& next, Directory& found) {
  struct stat st;
  const int fd = Open(work, st, found);
  if (fd < 0) return false;
  alignas(struct dirent64) char buffer[32 * 1024];
  std::uint32_t place = 0;
  bool complete = false, untold = false;
  while (!stopping.load(std::memory_order_relaxed)) {
    const ssize_t got = calls.getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) {
      complete = got == 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (os2::EqualsFolded(name, this->name)) found.mayHoldName = true;
      if (work.level >= levels) continue;
      // What the walk's listing leaves out, by the same rules: a name no
      // OS/2 path holds, a hidden or system entry or no directory, as far as
      // the name and the listed type tell; and "." and "..", which the walk
      // does not go into.
      if (name == "." || name == ".." || !host::FitsOs2Path(name) ||
          !host::MayPassFilter(std::string(name), entry->d_type, kWalkFilter)) {
        continue;
      }
      if (entry->d_type != DT_DIR) {
        // A link, or a kind the listing does not tell, is for the walk's
        // own listing to judge.
        untold = untold || entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK;
        if (entry->d_type != DT_UNKNOWN) continue;
      } else {
        found.subdirectories.emplace_back(name);
      }
      Work sub;
      sub.order = work.order;
      for (int shift = 24; shift >= 0; shift -= 8) sub.order += char(place >> shift);
      ++place;
      sub.path = work.path == "." ? std::string(name) : work.path + '/' + std::string(name);
      sub.level = work.level + 1;
      sub.parentDevice = st.st_dev;
      sub.parentOwner = st.st_uid;
      next.push_back(std::move(sub));
    }
  }
  calls.close(fd);
  found.known = complete && !untold;
  if (!found.known) found = Directory();
  return true;
}

DirectoryReadAhead::DirectoryReadAhead(std::string_view start, unsigned levels,
                                       std::string_view name) {
  const int helpers = HelpersToStart();
  if (helpers == 0 || !os2::IsDrivePath(start)) return;
  const std::string root = host::DriveRoot(start[0]);
  if (root.empty()) return;
  auto pool = std::make_unique<Pool>(helpers);
  pool->root = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (pool->root < 0) return;
  pool->levels = levels;
  pool->name = name;
  pool->queue.push(Work{std::string(), ".", 0, 0, 0});
  pool->accounts.try_emplace(".");
  {
    std::lock_guard lock(pool->mutex);
    pool->StartHelpers();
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

DirectoryReadAhead::Directory DirectoryReadAhead::Take(std::string_view directory) {
  if (!pool_ || directory.size() < 3) return Directory();
  // C:\A\B\ is the helpers' A/B, and C:\ their ".".
  std::string_view inner = directory.substr(3);
  if (!inner.empty()) inner.remove_suffix(1);
  std::string path = inner.empty() ? std::string(".") : std::string(inner);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::unique_lock lock(pool_->mutex);
  const auto it = pool_->accounts.find(path);
  if (it == pool_->accounts.end()) return Directory();
  // Where the helpers' reads do not wait on the file system, its answers
  // come as fast to the walk as to a helper: the walk makes its own calls
  // rather than wait for one to come to the directory. Otherwise it waits
  // while a helper is there to read it; the queue gives the walk's next
  // directory first.
  if (!it->second.done && !pool_->ReadsWait()) {
    it->second.abandoned = true;
    return Directory();
  }
  pool_->changed.wait(lock, [&] { return it->second.done || pool_->running == 0; });
  Directory found = it->second.done ? std::move(it->second.directory) : Directory();
  pool_->accounts.erase(it);
  return found;
}

}  // namespace os2
