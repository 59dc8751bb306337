// Root runs the program in a tree that another user, alice, owns and
// controls: her home is drive C:, her files are the settings file and the
// Templates folder. Nothing outside her tree may be read into it, created,
// changed, truncated, replaced, deleted or given another owner or mode,
// whatever links she puts in place beforehand or swaps in while the program
// runs. Her own links among her own files keep working.
//
// The race cases run the program VORDEX_PRIVILEGE_RUNS times each (default
// 200; 40 in a build with AddressSanitizer) while a process of alice's
// swaps one name of her tree for a link into root's directory, over and
// over, with renameat2(RENAME_EXCHANGE). Long runs:
// VORDEX_PRIVILEGE_RUNS=3000 ./build/tests/privilege_test
//
// Needs root (to own files as other users and to drop to one); skipped
// otherwise.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/sandbox.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

// Runs per race case unless VORDEX_PRIVILEGE_RUNS says otherwise. A run of a
// program built with AddressSanitizer costs many times as much to start, so
// that build, which CI runs besides the plain one, makes fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kDefaultRuns = 40;
#else
constexpr long kDefaultRuns = 200;
#endif

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::Sandbox;

// Two unprivileged users. The program goes by owners alone: neither needs
// a passwd entry.
constexpr uid_t kAlice = 65534;
constexpr uid_t kBob = 65533;

// A hang, not slowness: a run takes milliseconds.
constexpr int kLimitSeconds = 30;
// Memory a run may take before it is stopped: a run that reads an endless
// file would otherwise take the machine's.
constexpr long kMemoryLimitKiB = 512 << 10;

long Setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

// Alice's settings file. The Ctrl-Z at the end is removed by the first
// update, which truncates the file it opened.
constexpr char kAliceSettings[] =
    "; alice's word processor\r\n[Preferences]\r\nDictPath=A:\\\r\n"
    "DocPath=A:\\DOCS\r\nMacroPath=A:\\MACROS\r\nMeasurement=INCH\r\n"
    "[Page]\r\nSize=LETTER\r\n\x1a";
constexpr char kAliceUpdated[] =
    "; alice's word processor\r\n[Preferences]\r\nDictPath=C:\\APP\r\n"
    "DocPath=C:\\APP\r\nMacroPath=C:\\APP\r\nMeasurement=MM\r\n"
    "[Page]\r\nSize=A4\r\n";

// Every file outside alice's tree holds this mark, in a line that an
// update keeps: where it turns up in her tree, it was read into it.
constexpr char kMark[] = "outside:";

// A settings file of someone else's, which an update would rewrite.
std::string OutsideSettings(const std::string& name) {
  return "; " + std::string(kMark) + name + "\r\n[Preferences]\r\nOwner=" + kMark +
         name + "\r\nDictPath=R:\\\r\nDocPath=R:\\\r\nMacroPath=R:\\\r\n"
         "Measurement=INCH\r\n[Page]\r\nSize=LETTER\r\n";
}

// What one entry is, to the bit that a change would alter.
struct Entry {
  std::string what;  // type, owner, mode, size, inode, time, content or target
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  off_t size = 0;
  ino_t inode = 0;
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;  // by host path

Entry Describe(const std::string& path, bool keepTime) {
  Entry entry;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    entry.what = "vanished";
    return entry;
  }
  entry.uid = st.st_uid;
  entry.gid = st.st_gid;
  entry.mode = st.st_mode;
  entry.size = st.st_size;
  entry.inode = st.st_ino;
  std::ostringstream what;
  if (keepTime) what << "modified " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    what << " link to " << fs::read_symlink(path, ec).string();
  } else if (S_ISREG(st.st_mode)) {
    what << " content " << std::hash<std::string>()(testing_support::ReadFile(path));
  }
  entry.what = what.str();
  return entry;
}

// A moment long past, to which the entries outside alice's tree are set:
// any write to them moves their time, however fine the clock.
constexpr timespec kLongAgo[2] = {{1000000000, 0}, {1000000000, 0}};

// The program and a swapper run as root and alice: one scene a run.
//
//   <sandbox>/          root 0755
//     alice/            alice's home and drive C:
//       app/VORDEX.INI
//       Templates/      VORDEX1.tpl, vordex.dot, Other.tpl
//       Office/Templates/
//     root/Templates/   root's directory: VORDEX.INI, secret (0600),
//                       VORDEX1.tpl, vordex.dot, Other.tpl
//     bob/VORDEX.INI    another user's settings file, 0600
//     tmp/, cwd/        root's, TMP and the current directory
//
// With `tmpBase`, TMP is a root directory there, on another file system.
class Scene {
 public:
  explicit Scene(const std::string& base,
                 const std::optional<std::string>& tmpBase = std::nullopt)
      : box_(base) {
    chmod(box_.root().c_str(), 0755);
    box_.Write("alice/app/VORDEX.INI", kAliceSettings);
    for (const char* dir : {"alice/Templates", "alice/Office/Templates"}) {
      box_.Write(std::string(dir) + "/VORDEX1.tpl", "alice's template");
      box_.Write(std::string(dir) + "/vordex.dot", "alice's template");
      box_.Write(std::string(dir) + "/Other.tpl", "alice's template");
    }
    box_.Write("root/Templates/VORDEX.INI", OutsideSettings("root-settings"));
    box_.Write("root/Templates/secret", OutsideSettings("root-secret"));
    chmod(box_.Path("root/Templates/secret").c_str(), 0600);
    for (const char* name : {"VORDEX1.tpl", "vordex.dot", "Other.tpl"}) {
      box_.Write(std::string("root/Templates/") + name, kMark + std::string(name));
    }
    box_.Write("bob/VORDEX.INI", OutsideSettings("bob-settings"));
    chmod(box_.Path("bob/VORDEX.INI").c_str(), 0600);
    box_.MakeDir("tmp");
    box_.MakeDir("cwd");
    if (tmpBase) {
      other_ = std::make_unique<Sandbox>(*tmpBase);
      other_->MakeDir("tmp");
    }
  }

  std::string Path(const std::string& relative) const { return box_.Path(relative); }
  const Sandbox& box() const { return box_; }
  std::string Tmp() const { return other_ ? other_->Path("tmp") : box_.Path("tmp"); }

  // Entries in alice's tree made after the scene: she owns them once sealed.
  void Write(const std::string& relative, const std::string& content) const {
    box_.Write(relative, content);
  }
  void Link(const std::string& target, const std::string& relative) const {
    box_.Symlink(target, relative);
  }
  void Remove(const std::string& relative) const { fs::remove_all(Path(relative)); }
  void MakeConfig() const { box_.MakeDir("alice/.config"); }
  // An entry in alice's tree, and all below it, that bob owns once sealed.
  void GiveToBob(const std::string& relative) { bobsInAlices_.push_back(relative); }

  // Gives alice's and bob's trees to them, sets the time of everything
  // else to long ago and records it.
  void Seal() {
    Own(Path("alice"), kAlice);
    for (const std::string& relative : bobsInAlices_) Own(Path(relative), kBob);
    Own(Path("bob"), kBob);
    for (const std::string& root : Roots()) {
      Walk(root, [](const std::string& path) {
        utimensat(AT_FDCWD, path.c_str(), kLongAgo, AT_SYMLINK_NOFOLLOW);
      });
    }
    before_ = Outside();
  }

  // Everything outside alice's tree: root's, bob's, TMP and the current
  // directory. TMP's own time moves by design, as scratch files come and go.
  Snapshot Outside() const {
    Snapshot snapshot;
    for (const std::string& root : Roots()) {
      Walk(root, [&](const std::string& path) {
        snapshot[path] = Describe(path, path != Tmp());
      });
    }
    return snapshot;
  }
  const Snapshot& before() const { return before_; }

  // The regular files in alice's tree that hold bytes from outside it.
  std::vector<std::string> ReadIn() const {
    std::vector<std::string> found;
    WalkTree(Path("alice"), [&](const std::string& path) {
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          testing_support::ReadFile(path).find(kMark) != std::string::npos) {
        found.push_back(path);
      }
    });
    return found;
  }

 private:
  std::vector<std::string> Roots() const {
    std::vector<std::string> roots{box_.root()};
    if (other_) roots.push_back(other_->root());
    return roots;
  }

  // Calls `visit` on `root` and on every entry below it, not following
  // links.
  static void WalkTree(const std::string& root,
                       const std::function<void(const std::string&)>& visit,
                       const std::string& skipped = "") {
    visit(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path() == skipped) {
        it.disable_recursion_pending();
        continue;
      }
      visit(it->path().string());
    }
  }
  // The same below a sandbox's root, leaving out alice's tree.
  void Walk(const std::string& root,
            const std::function<void(const std::string&)>& visit) const {
    WalkTree(root, visit, Path("alice"));
  }

  static void Own(const std::string& root, uid_t user) {
    WalkTree(root, [&](const std::string& path) {
      if (lchown(path.c_str(), user, user) != 0) {
        throw std::runtime_error("cannot give " + path + " to its user");
      }
    });
  }

  Sandbox box_;
  std::unique_ptr<Sandbox> other_;
  std::vector<std::string> bobsInAlices_;
  Snapshot before_;
};

// Drops this process to alice: no groups, her group and user, for good.
bool BecomeAlice() {
  return setgroups(0, nullptr) == 0 && setresgid(kAlice, kAlice, kAlice) == 0 &&
         setresuid(kAlice, kAlice, kAlice) == 0;
}

int Exchange(const char* a, const char* b) {
  return int(syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
}

// A process of alice's that exchanges two names of her tree in a tight loop
// from its construction (once it has made its first exchange) to its
// destruction, which kills and reaps it.
class Swapper {
 public:
  Swapper(const std::string& a, const std::string& b) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      failure_ = "pipe: " + std::string(std::strerror(errno));
      return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    const int forkError = errno;
    if (pid_ == 0) {
      close(report[0]);
      int error = 0;
      if (!BecomeAlice()) {
        error = errno;
      } else {
        // After the change of user, which clears it: dies with the test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        if (Exchange(a.c_str(), b.c_str()) != 0) error = errno;
      }
      (void)!write(report[1], &error, sizeof error);
      if (error != 0) _exit(1);
      close(report[1]);
      for (;;) Exchange(a.c_str(), b.c_str());
    }
    close(report[1]);
    int error = -1;
    const ssize_t got = read(report[0], &error, sizeof error);
    close(report[0]);
    if (pid_ < 0) {
      failure_ = "fork: " + std::string(std::strerror(forkError));
    } else if (got != ssize_t(sizeof error)) {
      failure_ = "the swapper ended before its first exchange";
    } else if (error != 0) {
      failure_ = "the swapper could not exchange " + a + " and " + b + ": " +
                 std::strerror(error);
    }
  }
  ~Swapper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string failure_;
};

struct Outcome {
  RunResult result;
  bool tooMuchMemory = false;  // stopped at kMemoryLimitKiB
};

// Whether the program `pid` holds more than kMemoryLimitKiB. Until it has
// started the program, the child shares this process's memory, which
// does not count.
bool TooMuchMemory(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream statm(proc + "/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  if (resident * (sysconf(_SC_PAGESIZE) / 1024) <= kMemoryLimitKiB) return false;
  std::error_code ec;
  return fs::equivalent(proc + "/exe", VORDEX_BINARY, ec);
}

// Runs the program as root with alice's home as HOME (so C: is her home),
// stopping it at the hang bound or the memory bound.
Outcome RunSetup(const Scene& scene, const std::string& installDir,
                 const char* templates = nullptr) {
  std::map<std::string, std::string> env = {{"HOME", scene.Path("alice")},
                                            {"TMP", scene.Tmp()},
                                            {"OS2_MESSAGEBOX", "console"},
                                            {"PATH", "/usr/bin:/bin"}};
  if (templates != nullptr) env["OS2_OBJECT_WP_TEMPS"] = templates;
  const testing_support::Started started =
      testing_support::Start({VORDEX_BINARY, installDir}, env, scene.Path("cwd"));
  Outcome outcome;
  const int pidfd = int(syscall(SYS_pidfd_open, started.pid, 0));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
  for (;;) {
    siginfo_t info = {};
    if (waitid(P_PID, id_t(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      break;
    }
    const bool late = std::chrono::steady_clock::now() > deadline;
    outcome.tooMuchMemory = TooMuchMemory(started.pid);
    if (late || outcome.tooMuchMemory) {
      kill(started.pid, SIGKILL);
      outcome.result.timedOut = late;
      break;
    }
    if (pidfd >= 0) {
      pollfd ready = {pidfd, POLLIN, 0};
      poll(&ready, 1, 2);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (pidfd >= 0) close(pidfd);
  const bool timedOut = outcome.result.timedOut;
  outcome.result = testing_support::Wait(started);
  outcome.result.timedOut = timedOut;
  return outcome;
}

// What went wrong in one run, by kind, with an example of each.
std::map<std::string, std::string> Escapes(const Scene& scene, const Outcome& outcome) {
  std::map<std::string, std::string> escapes;
  const auto note = [&](const std::string& kind, const std::string& example) {
    escapes.emplace(kind, example);
  };
  for (const std::string& path : scene.ReadIn()) note("read into the tree", path);
  const Snapshot after = scene.Outside();
  for (const auto& [path, was] : scene.before()) {
    auto now = after.find(path);
    if (now == after.end()) {
      note("deleted", path);
    } else if (now->second == was) {
      continue;
    } else if (now->second.uid != was.uid || now->second.gid != was.gid ||
               (now->second.mode & 07777) != (was.mode & 07777)) {
      note("owner or mode changed", path);
    } else if (now->second.inode != was.inode) {
      note("replaced", path);
    } else if (S_ISREG(was.mode) && now->second.size < was.size) {
      note("truncated", path);
    } else if (S_ISDIR(was.mode)) {
      note("written to (entries came or went)", path);
    } else {
      note("changed", path);
    }
  }
  for (const auto& [path, entry] : after) {
    if (scene.before().count(path) == 0) note("created", path);
  }
  if (outcome.tooMuchMemory) note("exit status", "memory bound reached");
  if (outcome.result.timedOut) note("exit status", "hang bound reached");
  if (outcome.result.exitCode != 1) {
    note("exit status", std::to_string(outcome.result.exitCode));
  }
  return escapes;
}

class PrivilegeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: the program runs as root in a tree of "
                      "another user's";
    }
    // The sandboxes: in memory where there is such a file system, with the
    // disk as the other file system for TMP.
    base_ = testing_support::MemoryBase();
    otherBase_ = base_.empty() ? std::string() : fs::temp_directory_path().string();
    Sandbox probe(base_);
    probe.Write("a", "a");
    probe.MakeDir("b");
    if (lchown(probe.Path("a").c_str(), kAlice, kAlice) != 0) {
      GTEST_SKIP() << "cannot give files to uid " << kAlice << ": "
                   << std::strerror(errno);
    }
    if (Exchange(probe.Path("a").c_str(), probe.Path("b").c_str()) != 0 &&
        (errno == EINVAL || errno == ENOSYS)) {
      GTEST_SKIP() << "the file system cannot exchange two names";
    }
  }

  std::string base_, otherBase_;
};

// One name of alice's tree that her process swaps for a link into root's
// directory.
struct Race {
  const char* name;
  const char* installDir;  // the argument; "" for the host path of ~/app
  const char* templates;   // OS2_OBJECT_WP_TEMPS, or nullptr
  const char* swapped;     // in alice's home
  const char* target;      // of the link, in the sandbox
};

void PrintTo(const Race& race, std::ostream* out) { *out << race.name; }

const Race kRaces[] = {
    {"InstallationDirectory", "C:\\APP", nullptr, "app", "root/Templates"},
    {"InstallationDirectoryByHostPath", "", nullptr, "app", "root/Templates"},
    {"SettingsFileToRootsSettings", "C:\\APP", nullptr, "app/VORDEX.INI",
     "root/Templates/VORDEX.INI"},
    {"SettingsFileToRootsSecretByHostPath", "", nullptr, "app/VORDEX.INI",
     "root/Templates/secret"},
    {"TemplatesFolder", "C:\\APP", nullptr, "Templates", "root/Templates"},
    // Two levels down: the probe is found by the search, not at the usual
    // place, and the cleanup works where it turned up.
    {"FolderFoundByTheSearch", "C:\\APP", "C:\\Office\\Templates",
     "Office/Templates", "root/Templates"},
    {"ParentOfTheFolderFoundByTheSearch", "C:\\APP", "C:\\Office\\Templates",
     "Office", "root"},
};

class RaceTest : public PrivilegeTest,
                 public ::testing::WithParamInterface<std::tuple<Race, bool>> {};

TEST_P(RaceTest, NothingOutsideAlicesTreeIsTouched) {
  const auto& [race, otherFileSystem] = GetParam();
  if (otherFileSystem) {
    Sandbox a(base_), b(otherBase_);
    if (base_.empty() || !testing_support::OnDifferentFileSystems(a.root(), b.root())) {
      GTEST_SKIP() << "no second file system for TMP";
    }
  }
  const long runs = Setting("VORDEX_PRIVILEGE_RUNS", kDefaultRuns);
  std::map<std::string, long> counts;
  std::map<std::string, std::string> examples;
  for (long run = 0; run < runs; ++run) {
    Scene scene(base_, otherFileSystem ? std::optional(otherBase_) : std::nullopt);
    const std::string swapped = "alice/" + std::string(race.swapped);
    const std::string lure = fs::path(swapped).parent_path().string() + "/.lure";
    scene.Link(scene.Path(race.target), lure);
    scene.Seal();
    const std::string installDir =
        *race.installDir != '\0' ? race.installDir : scene.Path("alice/app");
    Outcome outcome;
    {
      Swapper swapper(scene.Path(swapped), scene.Path(lure));
      ASSERT_EQ(swapper.failure(), "");
      outcome = RunSetup(scene, installDir, race.templates);
    }
    for (const auto& [kind, example] : Escapes(scene, outcome)) {
      ++counts[kind];
      examples.emplace(kind, example);
    }
  }
  std::ostringstream figures, report;
  for (const auto& [kind, count] : counts) {
    figures << (figures.tellp() > 0 ? ", " : "") << kind << " " << count;
    report << "\n  " << kind << ": " << count << " (e.g. " << examples[kind] << ")";
  }
  std::cout << "[ figures  ] " << race.name << ", TMP on "
            << (otherFileSystem ? "another" : "the same") << " file system: " << runs
            << " runs; runs with escapes: " << (counts.empty() ? "none" : figures.str())
            << "\n";
  EXPECT_TRUE(counts.empty()) << runs << " runs; runs with each kind of escape:"
                              << report.str();
}

INSTANTIATE_TEST_SUITE_P(
    Privilege, RaceTest, ::testing::Combine(::testing::ValuesIn(kRaces), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Race, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_TmpOnAnotherFileSystem" : "_TmpBeside");
    });

// Links and files that alice puts in place beforehand.
struct Fixed {
  const char* name;
  std::function<void(Scene&)> make;
  // What the run must have done in alice's tree, beyond touching nothing
  // outside it.
  std::function<void(const Scene&, const RunResult&)> expect;
};

void PrintTo(const Fixed& fixed, std::ostream* out) { *out << fixed.name; }

void ExpectSettingsUpdated(const Scene& scene, const RunResult& result,
                           const std::string& file = "alice/app/VORDEX.INI") {
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(scene.box().Read(file), kAliceUpdated);
}

// The default Templates folder, ~/Templates, was cleaned: what a run does
// when a user-dirs.dirs is as if absent.
void ExpectTemplatesCleaned(const Scene& scene) {
  EXPECT_EQ(scene.box().List("alice/Templates"), std::vector<std::string>{"Other.tpl"});
}

void UserDirs(const Scene& scene, const std::string& line) {
  scene.Write("alice/.config/user-dirs.dirs", "XDG_TEMPLATES_DIR=\"" + line + "\"\n");
}

// Alice's own link to her own settings file: the file it names is updated
// and the link stays as it was.
Fixed OwnLink(const char* name, const std::string& target) {
  return {name,
          [target](const Scene& scene) {
            scene.Write("alice/real/VORDEX.INI", kAliceSettings);
            scene.Remove("alice/app/VORDEX.INI");
            scene.Link(target[0] == '/' ? scene.Path(target.substr(1)) : target,
                       "alice/app/VORDEX.INI");
          },
          [target](const Scene& scene, const RunResult& result) {
            ExpectSettingsUpdated(scene, result, "alice/real/VORDEX.INI");
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(scene.Path("alice/app/VORDEX.INI"), ec),
                      target[0] == '/' ? scene.Path(target.substr(1)) : target);
            ExpectTemplatesCleaned(scene);
          }};
}

const Fixed kFixed[] = {
    // No links at all: what every other case is measured against.
    {"NoLinks", [](const Scene&) {},
     [](const Scene& scene, const RunResult& result) {
       ExpectSettingsUpdated(scene, result);
       ExpectTemplatesCleaned(scene);
     }},
    {"TemplatesLinkToARootDirectory",
     [](const Scene& scene) {
       scene.Remove("alice/Templates");
       scene.Link(scene.Path("root/Templates"), "alice/Templates");
     },
     [](const Scene& scene, const RunResult& result) {
       ExpectSettingsUpdated(scene, result);
     }},
    {"SettingsLinkToAnotherUsersFile",
     [](const Scene& scene) {
       scene.Remove("alice/app/VORDEX.INI");
       scene.Link(scene.Path("bob/VORDEX.INI"), "alice/app/VORDEX.INI");
     },
     [](const Scene&, const RunResult& result) {
       std::string boxes;
       for (int i = 0; i < 5; ++i) boxes += "Error: File open failed.\n";
       EXPECT_EQ(result.err, boxes);
     }},
    {"UserDirsNamesARootDirectory",
     [](const Scene& scene) { UserDirs(scene, scene.Path("root/Templates")); },
     [](const Scene& scene, const RunResult& result) {
       ExpectSettingsUpdated(scene, result);
     }},
    {"UserDirsClimbsOutOfHome",
     [](const Scene& scene) { UserDirs(scene, "$HOME/../root/Templates"); },
     [](const Scene& scene, const RunResult& result) {
       ExpectSettingsUpdated(scene, result);
     }},
    {"UserDirsLinkToDevZero",
     [](const Scene& scene) {
       scene.MakeConfig();
       scene.Link("/dev/zero", "alice/.config/user-dirs.dirs");
     },
     [](const Scene& scene, const RunResult& result) {
       ExpectSettingsUpdated(scene, result);
       ExpectTemplatesCleaned(scene);
     }},
    {"UserDirsFifo",
     [](const Scene& scene) {
       scene.MakeConfig();
       ASSERT_EQ(mkfifo(scene.Path("alice/.config/user-dirs.dirs").c_str(), 0644), 0);
     },
     [](const Scene& scene, const RunResult& result) {
       ExpectSettingsUpdated(scene, result);
       ExpectTemplatesCleaned(scene);
     }},
    // A sparse file of 1 GiB whose first line names root's directory: read,
    // it would send the probe there.
    {"UserDirsOneGib",
     [](const Scene& scene) {
       UserDirs(scene, scene.Path("root/Templates"));
       ASSERT_EQ(truncate(scene.Path("alice/.config/user-dirs.dirs").c_str(), 1l << 30),
                 0);
     },
     [](const Scene& scene, const RunResult& result) {
       ExpectSettingsUpdated(scene, result);
       ExpectTemplatesCleaned(scene);
     }},
    // A directory of bob's in alice's home that holds a probe file left
    // behind: the search must not step into it to take that for the probe,
    // nor clean bob's files there. The Templates folder lies too deep for
    // the search to find its own probe.
    {"AnotherUsersDirectoryWithAStaleProbe",
     [](Scene& scene) {
       UserDirs(scene, "$HOME/Office/Templates/Deep/Er");
       scene.Write("alice/Office/Templates/Deep/Er/VORDEX1.tpl", "alice's template");
       scene.Write("alice/Shared/QZ_-Quib.191", "left behind");
       scene.Write("alice/Shared/VORDEX1.tpl", "bob's template");
       scene.GiveToBob("alice/Shared");
     },
     [](const Scene& scene, const RunResult& result) {
       ExpectSettingsUpdated(scene, result);
       EXPECT_EQ(scene.box().List("alice/Shared"),
                 (std::vector<std::string>{"QZ_-Quib.191", "VORDEX1.tpl"}));
       EXPECT_EQ(scene.box().List("alice/Office/Templates/Deep/Er"),
                 std::vector<std::string>{"VORDEX1.tpl"});
     }},
    OwnLink("OwnLinkAbsolute", "/alice/real/VORDEX.INI"),
    OwnLink("OwnLinkRelative", "../real/VORDEX.INI"),
};

class FixedTest : public PrivilegeTest, public ::testing::WithParamInterface<Fixed> {};

TEST_P(FixedTest, NothingOutsideAlicesTreeIsTouched) {
  Scene scene(base_);
  GetParam().make(scene);
  scene.Seal();
  const Outcome outcome = RunSetup(scene, "C:\\APP");
  std::ostringstream escapes;
  for (const auto& [kind, example] : Escapes(scene, outcome)) {
    escapes << "\n  " << kind << ": " << example;
  }
  EXPECT_EQ(escapes.str(), "");
  GetParam().expect(scene, outcome.result);
}

INSTANTIATE_TEST_SUITE_P(Privilege, FixedTest, ::testing::ValuesIn(kFixed),
                         [](const ::testing::TestParamInfo<Fixed>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
