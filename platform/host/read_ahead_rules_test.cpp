// What the read-ahead never opens: the directories the walk would not enter.
// The helpers decide nothing, but an open is an act of its own: a hidden
// directory may be a mount the user never meant to be touched, and one that
// another user owns is theirs. inotify tells every open the helpers make,
// whichever thread makes it.

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/read_ahead.h"
#include "tests/support/dir_stream.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedEnv;

constexpr unsigned kLevels = 3;  // as deep as the probe search goes
constexpr char kProbe[] = "QZ_-Quib.191";  // the file it looks for
constexpr int kHelpers = 4;

// The threads of this process now.
size_t Threads() {
  size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)task;
    ++count;
  }
  return count;
}

// A tree on drive C, and a watch on the opens of some of its directories.
class ReadAheadOpensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os2::DirectoryReadAhead::SetHelpers(kHelpers);
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) GTEST_SKIP() << "no inotify here: " << std::strerror(errno);
  }
  void TearDown() override {
    os2::DirectoryReadAhead::SetHelpers(-1);
    if (inotify_ >= 0) close(inotify_);
  }

  // Tells each open of the directory `relative`, and of anything in it.
  void Watch(const std::string& relative) {
    const int wd = inotify_add_watch(inotify_, box.Path(relative).c_str(), IN_OPEN);
    if (wd < 0) GTEST_SKIP() << "cannot watch " << relative << ": " << std::strerror(errno);
    watched_[wd] = relative;
  }

  // Reads the drive ahead, with several helpers, as deep as the probe search
  // goes, until the helpers are done (they end when nothing is left to read).
  void ReadAhead() {
    const size_t before = Threads();
    os2::DirectoryReadAhead readAhead("C:\\", kLevels, kProbe);
    // At most a few seconds: a read-ahead whose helpers outlive their work
    // is stopped where it stands, and what it opened by then counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Threads() > before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // What was opened since the watches were set: each watched directory
  // itself ("A") and each entry in one ("A/b"), in the order of the events.
  std::vector<std::string> Opened() {
    std::vector<std::string> opened;
    alignas(struct inotify_event) char buffer[64 * 1024];
    ssize_t got;
    while ((got = read(inotify_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += ssize_t(sizeof *event + event->len);
        if ((event->mask & IN_OPEN) == 0) continue;
        std::string what = watched_[event->wd];
        if (event->len > 0) what += "/" + std::string(event->name);
        opened.push_back(what);
      }
    }
    return opened;
  }

  static bool Has(const std::vector<std::string>& opened, const std::string& what) {
    return std::find(opened.begin(), opened.end(), what) != opened.end();
  }

  // Reads ahead and checks what was opened: `read`, a directory the
  // read-ahead must read, and besides it only what `alsoAllowed` names.
  void ExpectOpens(const std::string& read, const std::vector<std::string>& alsoAllowed = {}) {
    if (IsSkipped()) return;  // a watch could not be set
    ReadAhead();
    const std::vector<std::string> opened = Opened();
    EXPECT_TRUE(Has(opened, read)) << read << " was not read ahead";
    for (const std::string& what : opened) {
      EXPECT_TRUE(what == read || Has(alsoAllowed, what)) << "opened " << what;
    }
  }

  Sandbox box;
  ScopedEnv drive{"OS2_DRIVE_C", box.root()};

 private:
  int inotify_ = -1;
  std::map<int, std::string> watched_;
};

// Nor, hidden or not, anything deeper than it was asked to read.
TEST_F(ReadAheadOpensTest, NothingInOrBelowAHiddenDirectory) {
  box.MakeDir(".hidden/inner/deeper");
  box.MakeDir("visible/.cache/inner");
  box.MakeDir("visible/a/b/c");  // c lies below the deepest level read
  for (const char* dir : {".hidden", ".hidden/inner", "visible/.cache", "visible/a/b"}) {
    Watch(dir);
  }
  ExpectOpens("visible/a/b");
}

// From a directory of alice's, bob's directory is not entered (as the walk
// refuses the step): it may be opened to tell its owner, nothing below it.
TEST_F(ReadAheadOpensTest, NothingBelowAnotherUsersDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give directories to other users";
  constexpr uid_t kAlice = 4101, kBob = 4102;
  box.MakeDir("alice/bob/inner");
  box.MakeDir("alice/own/inner");
  for (const auto& [dir, owner] : {std::pair{"alice", kAlice}, {"alice/own", kAlice},
                                   {"alice/own/inner", kAlice}, {"alice/bob", kBob},
                                   {"alice/bob/inner", kBob}}) {
    ASSERT_EQ(chown(box.Path(dir).c_str(), owner, owner), 0) << dir;
  }
  for (const char* dir : {"alice/bob", "alice/bob/inner", "alice/own/inner"}) Watch(dir);
  ExpectOpens("alice/own/inner", {"alice/bob"});
}

// The first of the usual places that holds the program `name`, or "".
std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// A file system mounted on a directory of a sandbox while this lives.
class ScopedMount {
 public:
  ScopedMount(const Sandbox& box, const std::string& relative) : point_(box.Path(relative)) {
    box.MakeDir(relative);
  }
  ~ScopedMount() {
    if (mounted_) umount2(point_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  // What the attempt to mount came to: done, or not and why.
  void Tried(bool done, const std::string& why) {
    mounted_ = done;
    if (!done) why_ = why;
  }
  const std::string& point() const { return point_; }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string point_;
  bool mounted_ = false;
  std::string why_;
};

// An ext4 file system without entry types, made on an image file in `box`:
// its listings say DT_UNKNOWN for every entry, links and directories alike.
void MountUntypedExt4(const Sandbox& box, ScopedMount& at) {
  const std::string mkfs = Tool("mkfs.ext4"), mount = Tool("mount");
  if (mkfs.empty() || mount.empty()) return at.Tried(false, "needs mkfs.ext4 and mount");
  const std::string image = box.Path("image");
  box.Write("image", "");
  if (truncate(image.c_str(), 16 << 20) != 0) return at.Tried(false, "no room for an image");
  const std::map<std::string, std::string> env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  if (testing_support::Run({mkfs, "-q", "-F", "-O", "^filetype", image}, env, "/").exitCode != 0) {
    return at.Tried(false, "mkfs.ext4 -O ^filetype failed");
  }
  const testing_support::RunResult mounted =
      testing_support::Run({mount, "-o", "loop", image, at.point()}, env, "/");
  at.Tried(mounted.exitCode == 0, "cannot mount an image file: " + mounted.err);
}

// Where a listing gives no entry types, a link is queued as any entry is:
// opening it must not follow it, here to a hidden directory.
TEST_F(ReadAheadOpensTest, NoLinkIsFollowedWhereListingsGiveNoTypes) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a file system";
  ScopedMount untyped(box, "mnt");
  MountUntypedExt4(box, untyped);
  if (!untyped.mounted()) GTEST_SKIP() << untyped.why();
  ScopedEnv onImage("OS2_DRIVE_C", box.Path("mnt"));
  box.MakeDir("mnt/.hidden/inner");
  box.MakeDir("mnt/visible/a");
  box.Symlink(".hidden", "mnt/link");
  box.Symlink("../.hidden", "mnt/visible/link");
  {
    testing_support::DirStream listing(box.Path("mnt"));
    while (const dirent* entry = readdir(listing.get())) {
      if (entry->d_type != DT_UNKNOWN) GTEST_SKIP() << "the file system gives entry types";
    }
  }
  for (const char* dir : {"mnt/.hidden", "mnt/visible/a"}) Watch(dir);
  ExpectOpens("mnt/visible/a");
}

// The root of a kernel file system on the drive (here a proc) is opened at
// most to tell what it is, and not entered, as the walk does not enter it:
// its directories are the system's, not the user's.
TEST_F(ReadAheadOpensTest, NothingInAKernelFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a file system";
  ScopedMount proc(box, "proc");
  const int done = mount("proc", proc.point().c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                         nullptr);
  proc.Tried(done == 0, std::strerror(errno));
  if (!proc.mounted()) GTEST_SKIP() << "cannot mount proc: " << proc.why();
  box.MakeDir("visible/a");
  for (const char* dir : {"proc/sys", "proc/sys/kernel", "visible/a"}) Watch(dir);
  ExpectOpens("visible/a");
}

}  // namespace
