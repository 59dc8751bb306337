// Every host call of a whole run fails in turn, with each errno that call can
// give. After each faulted run the settings file holds exactly the updates
// that were not reported (no update is lost silently, none that landed is
// reported, the file is never missing or partial), nothing new is left on
// disk and nothing is missing. The power-cut sweep below cuts the same whole
// runs after every host call and checks what the disk may hold then.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/setup.h"
#include "platform/host/cleanup.h"
#include "platform/host/host_calls.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/power_cut.h"
#include "settings/settings_update.h"
#include "templates/templates_cleanup.h"
#include "tests/support/file_metadata.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch_names.h"
#include "tests/support/tree.h"

namespace {

namespace fs = std::filesystem;
using host::faults::Call;
using host::faults::Injector;
using testing_support::Sandbox;
using testing_support::ScopedEnv;
using testing_support::Tree;

constexpr int kUpdates = int(kSettings.size());

// Mixed line ends, so that a rewrite is visible even where a value stays.
constexpr char kInput[] =
    "; Settings of the word processor\r\n"
    "[Preferences]\r\n"
    "DictPath=A:\\\r\n"
    "DocPath=A:\\DOCS\n"
    "MacroPath=A:\\MACROS\r\n"
    "Measurement=INCH\r\n"
    "AutoSave=10\n"
    "\r\n"
    "[Page]\r\n"
    "Size=LETTER\r\n"
    "Orientation=PORTRAIT";

// The errnos a call of each kind can give that a caller must handle.
std::vector<int> ErrorsFor(Call kind) {
  switch (kind) {
    case Call::kOpen:
    case Call::kOpenAt:
      return {ENOSPC, EIO, EACCES, EINTR, ENOMEM};
    case Call::kRead:
    case Call::kPread:
      return {EIO, EINTR};
    case Call::kWrite:
    case Call::kFsync:
    case Call::kClose:
      return {ENOSPC, EIO, EINTR};
    case Call::kFtruncate:
      return {EIO, EINTR, EACCES};
    // A write-back that cannot start: a device gone bad, a file system that
    // refuses the call.
    case Call::kSyncFileRange:
      return {EIO, ENOSPC, EINVAL, ENOSYS};
    case Call::kRenameAt:
      return {ENOSPC, EIO, EACCES, ENOMEM};
    case Call::kUnlinkAt:
    case Call::kFstatAt:
    case Call::kFaccessAt:
    case Call::kReadLinkAt:
      return {EIO, EACCES, ENOMEM};
    case Call::kFchown:
    case Call::kFchmod:
      return {EIO, EPERM};
    // Reads of the old file. ENOTSUP comes only from a file system that
    // keeps no ACLs or attributes, where the file has none: the unit tests
    // of the metadata cover that, not a file that has them.
    case Call::kAclGetFd:
    case Call::kFlistXattr:
    case Call::kFgetXattr:
      return {EIO, ENOMEM};
    // Writes to the new file: a file system that cannot store it, a full
    // disk, a device gone bad, a refusal.
    case Call::kAclSetFd:
    case Call::kFsetXattr:
      return {ENOTSUP, ENOSPC, EIO, EPERM};
    case Call::kDup:
      return {EMFILE};
    // Asked of the process, not of a disk: nothing there fails so.
    case Call::kGetEnv:
    case Call::kGetPid:
    case Call::kTime:
    case Call::kSigAction:
    case Call::kSigProcMask:
      return {};
    case Call::kFstat:
      return {EIO, ENOMEM};
    case Call::kSetLease:
      return {EAGAIN, ENOMEM};
    case Call::kFlock:
      return {EINTR, ENOLCK};
    case Call::kGetDents64:
      return {EIO, EINTR};
    case Call::kLseek:
      return {EIO};
    case Call::kDlOpen:
    case Call::kDlSym:
      return {ENOMEM};
    case Call::kFstatFs:
      return {EIO, EACCES, ENOMEM};
  }
  return {};
}

// Where the run finds its files. Each layout is built afresh for every run.
struct Layout {
  const char* name;
  const char* installDir;
  // The host path, inside the sandbox, of the file the settings path names
  // in the end (through a symbolic link, where there is one).
  const char* settingsFile;
  bool endsInCtrlZ;
  // The Templates folder's directory inside the sandbox, and whether the
  // cleanup can find it (at the usual place, or within three levels below
  // the root of drive C:).
  const char* templates;
  bool templatesFound;
  // Puts the files in place; `other` is a sandbox on another file system,
  // or null.
  std::function<void(const Sandbox& box, const Sandbox* other)> build;
  // TMP for the run, or nullopt to leave it unset.
  std::function<std::optional<std::string>(const Sandbox& box,
                                           const Sandbox* other)>
      tmp;
  bool needsOtherFileSystem = false;
};

std::string Input(const Layout& layout) {
  return std::string(kInput) + (layout.endsInCtrlZ ? "\x1a" : "");
}

// The files of the Templates folder that a cleanup deletes: normal files
// whose names begin with VORDEX in any case, and a link to a file elsewhere
// (the link goes, the file stays).
const char* const kDeletable[] = {"VORDEX1.TPL", "vordex.dot", "Vordex",
                                  "VORDEXLINK"};

// Fills the Templates folder at `dir` with what the cleanup deletes and with
// what it must leave: a read-only file, a link to one, a file of another
// name, a directory and a FIFO whose names match. A link to the drive's root
// makes the search meet a loop.
void AddTemplates(const Sandbox& box, const std::string& dir) {
  for (const char* name : kDeletable) {
    if (std::string(name) != "VORDEXLINK") box.Write(dir + "/" + name, name);
  }
  box.Write("outside/keep.txt", "keep");
  fs::create_symlink(box.Path("outside/keep.txt"), box.Path(dir + "/VORDEXLINK"));
  box.Write(dir + "/VORDEX.RO", "read-only");
  chmod(box.Path(dir + "/VORDEX.RO").c_str(), 0444);
  box.Write("outside/ro.txt", "read-only");
  chmod(box.Path("outside/ro.txt").c_str(), 0444);
  fs::create_symlink(box.Path("outside/ro.txt"), box.Path(dir + "/VORDEXRO.LNK"));
  box.Write(dir + "/OTHER.TPL", "other");
  box.Write(dir + "/VORDEXDIR/inside.txt", "inside");
  mkfifo(box.Path(dir + "/VORDEXFIFO").c_str(), 0644);
  fs::create_symlink(".", box.Path("c/LOOP"));
}

const Layout kLayouts[] = {
    {"ScratchBesideTheSettings", "C:\\APP", "c/APP/VORDEX.INI", false,
     "c/DESKTOP/TEMPLATE", true,
     [](const Sandbox& box, const Sandbox*) {
       box.Write("c/APP/VORDEX.INI", kInput);
       box.Write("c/APP/OTHER.INI", "keep me\r\n");
       box.MakeDir("tmp");
       AddTemplates(box, "c/DESKTOP/TEMPLATE");
     },
     [](const Sandbox& box, const Sandbox*) {
       return std::optional<std::string>(box.Path("tmp"));
     }},
    // The Templates folder elsewhere on C:, found by the search.
    {"ScratchOnAnotherFileSystem", "C:\\APP", "c/APP/VORDEX.INI", false,
     "c/OS2/DESKTOP/TEMPLATES", true,
     [](const Sandbox& box, const Sandbox* other) {
       box.Write("c/APP/VORDEX.INI", kInput);
       other->MakeDir("tmp");
       AddTemplates(box, "c/OS2/DESKTOP/TEMPLATES");
     },
     [](const Sandbox&, const Sandbox* other) {
       return std::optional<std::string>(other->Path("tmp"));
     },
     true},
    // The name as written ("app") and a directory that differs from it only
    // in case ("APP", which sorts first); the settings file a symbolic link
    // to a file elsewhere, ending in a Ctrl-Z; no TMP, so the scratch file
    // goes to the current directory. The Templates folder lies too deep for
    // the search: nothing may be deleted.
    {"SymlinkAmongCaseVariants", "C:\\app", "c/store/vordex.ini", true,
     "c/A/B/C/D/TEMPLATES", false,
     [](const Sandbox& box, const Sandbox*) {
       box.Write("c/store/vordex.ini", std::string(kInput) + "\x1a");
       box.MakeDir("c/app");
       fs::create_symlink("../store/vordex.ini", box.Path("c/app/VORDEX.INI"));
       box.Write("c/APP/VORDEX.INI", "[Preferences]\r\nDictPath=decoy\r\n");
       AddTemplates(box, "c/A/B/C/D/TEMPLATES");
     },
     [](const Sandbox&, const Sandbox*) {
       return std::optional<std::string>();
     }},
};

// What one run did.
struct Outcome {
  std::string settings;              // the file's content after the run
  std::string boxes[kUpdates];       // what each update showed
  std::vector<std::string> changes;  // other entries that differ from before
  std::vector<std::string> faults;   // the injected failures
  bool cleanupFaulted = false;       // a failure came during the cleanup
  std::set<std::string> deletable;   // host paths the cleanup may delete
  // The settings file's mode, owner, ACL and attributes after the run, and
  // before it.
  host::power::Metadata metadata, original;
};

constexpr unsigned kAllUpdates = (1u << kUpdates) - 1;

// What else a run puts over the host table, and what it is told.
struct Watch {
  // Layers over the injector, made after it and gone before it (the handle
  // returned owns them).
  std::function<std::shared_ptr<void>()> over;
  // Called after each update that ran, with its number from 0.
  std::function<void(int update)> afterUpdate;
};

// fsync as the host answers it, less the flush: an open file or directory
// succeeds at once; any other descriptor (one opened O_PATH, a pipe, a
// socket, a device, a closed one) gets the host's own answer, which costs
// no disk time: an error for all of them (EBADF for O_PATH).
int FsyncWithoutTheFlush(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  struct stat st;
  if (flags >= 0 && (flags & O_PATH) == 0 && ::fstat(fd, &st) == 0 &&
      (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return 0;
  }
  return host::kRealCalls.fsync(fd);
}

// One whole run in this process, inside a freshly built layout.
class FaultedRun {
 public:
  explicit FaultedRun(const Layout& layout)
      : layout_(layout),
        box_(testing_support::MemoryBase()),
        other_(layout.needsOtherFileSystem ? std::make_unique<Sandbox>()
                                           : nullptr) {
    layout_.build(box_, other_.get());
    ShareTheSettingsFile();
    box_.MakeDir("cwd");
    box_.MakeDir("home");
    drive_.emplace("OS2_DRIVE_C", box_.Path("c"));
    home_.emplace("HOME", box_.Path("home"));
    tmp_.emplace("TMP", layout_.tmp(box_, other_.get()));
    templates_.emplace("OS2_OBJECT_WP_TEMPS", std::string("C:\\") +
                                                  fs::path(layout.templates)
                                                      .lexically_relative("c")
                                                      .string());
    before_ = Snapshot();
  }

  // Runs the updates in `mask` and then the cleanup, with the failures
  // `arm` plans. `log`, when given, receives the kinds of the calls made.
  Outcome Go(const std::function<void(Injector&)>& arm,
             unsigned mask = kAllUpdates, std::vector<Call>* log = nullptr,
             const Watch& watch = {}) {
    Outcome outcome;
    const fs::path cwd = fs::current_path();
    fs::current_path(box_.Path("cwd"));
    {
      // The sweep checks what the program does with each answer of the host,
      // not the disk's flushing: fsync is counted and failed like every call,
      // but answered at once, so that thousands of runs cost the same on any
      // file system.
      host::calls.fsync = FsyncWithoutTheFlush;
      Injector faults;
      arm(faults);
      std::shared_ptr<void> layers = watch.over ? watch.over() : nullptr;
      std::string installDir = layout_.installDir;
      std::string settingsPath = SettingsPathFor(installDir);
      int i = 0;
      for (const KeySetting& setting : kSettings) {
        if ((mask & (1u << i)) != 0) {
          ::testing::internal::CaptureStderr();
          UpdateSettingsKey(setting.section, setting.key, setting.ValueFor(installDir),
                            settingsPath);
          outcome.boxes[i] = ::testing::internal::GetCapturedStderr();
          if (watch.afterUpdate) watch.afterUpdate(i);
        }
        ++i;
      }
      const long cleanupStart = faults.count();
      CleanTemplatesFolder(settingsPath);
      // What the process does as it ends.
      host::RemoveTemporaries();
      layers.reset();
      if (log != nullptr) *log = faults.log();
      outcome.faults = faults.report();
      for (long call : faults.failedCalls()) {
        if (call >= cleanupStart) outcome.cleanupFaulted = true;
      }
    }
    if (layout_.templatesFound) {
      for (const char* name : kDeletable) {
        outcome.deletable.insert(box_.Path(std::string(layout_.templates) + "/" + name));
      }
    }
    host::calls = host::kRealCalls;
    fs::current_path(cwd);
    outcome.settings = box_.Read(layout_.settingsFile);
    outcome.metadata = host::power::MetadataOf(box_.Path(layout_.settingsFile));
    outcome.original = original_;
    outcome.changes = Tree::Differences(before_, Snapshot(),
                                        box_.Path(layout_.settingsFile));
    return outcome;
  }

  // The host path of `relative` inside the sandbox.
  std::string HostPath(const std::string& relative) const { return box_.Path(relative); }

  const host::power::Metadata& original() const { return original_; }

 private:
  // A settings file shared as a user would share it: an ACL that names a
  // user (the mode's group bits become its mask, wider than the owning
  // group's own entry) and an attribute of the user's, where the file
  // system keeps them. An update must keep both, and widen nothing.
  void ShareTheSettingsFile() {
    const std::string path = box_.Path(layout_.settingsFile);
    if (testing_support::KeepsAclsAndAttributes(fs::path(path).parent_path().string())) {
      chmod(path.c_str(), 0600);
      testing_support::SetAccessList(path, "u::rw,u:4242:rw,g::-,m::rw,o::-");
      testing_support::SetAttribute(path, "user.origin", "installer");
    }
    original_ = host::power::MetadataOf(path);
  }

  Tree Snapshot() const {
    Tree tree = Tree::Of(box_.root());
    if (other_) tree.Add(Tree::Of(other_->root()));
    return tree;
  }

  const Layout& layout_;
  Sandbox box_;
  std::unique_ptr<Sandbox> other_;
  std::optional<ScopedEnv> drive_, home_, tmp_, templates_;
  ScopedEnv messageBox_{"OS2_MESSAGEBOX", "console"};
  Tree before_;
  host::power::Metadata original_;
};

// A run skips a scratch name that exists and never reads a copy beside the
// settings file (named VORDEX.INI or vordex.ini in the layouts above).
bool IsTemporaryName(const std::string& name) {
  return testing_support::IsScratchName(name) ||
         testing_support::IsBesideName(name, "VORDEX.INI") ||
         testing_support::IsBesideName(name, "vordex.ini");
}

std::string DescribeMetadata(const host::power::Metadata& metadata) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(metadata.mode));
  std::string text = std::string("mode ") + mode + ", owner " + std::to_string(metadata.uid) +
                     ":" + std::to_string(metadata.gid) + ", attributes {";
  for (const auto& attribute : metadata.attributes) text += " " + attribute.first;
  return text + " }";
}

bool IsErrorBox(const std::string& shown) {
  for (const char* text :
       {messages::kNoMemory, messages::kFileOpenFailed,
        messages::kSectionNotFound, messages::kTempFileFailed,
        messages::kTempOpenFailed, messages::kKeyNotFound,
        messages::kFileWriteFailed}) {
    if (shown == std::string("Error: ") + text + "\n") return true;
  }
  return false;
}

std::string Describe(unsigned mask) {
  std::string text = "{";
  for (int i = 0; i < kUpdates; ++i) {
    if ((mask & (1u << i)) != 0) text += (text.size() > 1 ? "," : "") + std::to_string(i + 1);
  }
  return text + "}";
}

// The failures of one faulted run.
struct Plan {
  int error;
  std::function<void(Injector&)> arm;
  bool removalsFail = false;
};

// Whether the sandboxes can lie on two file systems, as a layout may need.
bool HasSecondFileSystem() {
  const std::string base = testing_support::MemoryBase();
  return testing_support::OnDifferentFileSystems(
      base.empty() ? fs::temp_directory_path().string() : base,
      fs::temp_directory_path().string());
}

class FaultSweep : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (layout().needsOtherFileSystem && !HasSecondFileSystem()) {
      GTEST_SKIP() << "no second file system for the scratch file";
    }
    // The content after a clean run of each subset of the updates.
    for (unsigned mask = 0; mask <= kAllUpdates; ++mask) {
      Outcome clean = FaultedRun(layout()).Go([](Injector&) {}, mask);
      ASSERT_EQ(CleanupProblems(clean, false, true), "");
      states_.push_back(clean.settings);
    }
    ASSERT_EQ(std::set<std::string>(states_.begin(), states_.end()).size(),
              states_.size())
        << "every subset of updates must leave a content of its own";
    FaultedRun(layout()).Go([](Injector&) {}, kAllUpdates, &cleanLog_);
  }

  const Layout& layout() const { return kLayouts[GetParam()]; }

  // What is wrong with the outcome of a run whose failures were `error`.
  // Where every removal fails, the files that could not be removed may stay,
  // under names no run takes for its own.
  std::string Problems(const Outcome& outcome, int error,
                       bool removalsFail) const {
    std::string problems;
    unsigned landed = 0;
    for (int i = 0; i < kUpdates; ++i) {
      if (outcome.boxes[i].empty()) {
        landed |= 1u << i;
      } else if (!IsErrorBox(outcome.boxes[i])) {
        problems += "update " + std::to_string(i + 1) + " showed \"" +
                    outcome.boxes[i] + "\"; ";
      }
    }
    if (error == EINTR && landed != kAllUpdates) {
      problems += "an interrupted call was reported, not retried; ";
    }
    const bool intact = outcome.settings == states_[landed] ||
                        (landed == 0 && outcome.settings == WithoutCtrlZ());
    if (!intact) {
      problems += "unreported updates " + Describe(landed) + " but the file ";
      auto it = std::find(states_.begin(), states_.end(), outcome.settings);
      if (outcome.settings == "<missing>") {
        problems += "is missing; ";
      } else if (it != states_.end()) {
        problems += "holds updates " + Describe(unsigned(it - states_.begin())) + "; ";
      } else {
        problems += "is no valid state: \"" + outcome.settings + "\"; ";
      }
    }
    return problems + MetadataProblems(outcome, error) +
           CleanupProblems(outcome, removalsFail,
                           error == EINTR || !outcome.cleanupFaulted);
  }

  // The settings file keeps its mode, owner and ACL whatever failed; an
  // attribute of the user's may be missing only where the host said it
  // cannot store one.
  static std::string MetadataProblems(const Outcome& outcome, int error) {
    host::power::Metadata allowed = outcome.original;
    if (error == ENOTSUP) {
      std::erase_if(allowed.attributes,
                    [](const auto& attribute) { return attribute.first.starts_with("user."); });
    }
    if (outcome.metadata == outcome.original || outcome.metadata == allowed) return "";
    return "the file's metadata changed: " + DescribeMetadata(outcome.metadata) +
           " where it was " + DescribeMetadata(outcome.original) + "; ";
  }

  // What changed on disk besides the settings file: only deletable files
  // of the Templates folder may have gone, every one of them when the
  // cleanup met no failure (`complete`), and nothing may have come: not the
  // probe, nor a scratch file (unless every removal failed).
  static std::string CleanupProblems(const Outcome& outcome, bool removalsFail,
                                     bool complete) {
    std::string problems;
    size_t deleted = 0;
    for (const std::string& change : outcome.changes) {
      const std::string path = change.substr(change.find(' ') + 1);
      const std::string name = fs::path(path).filename().string();
      if (change.rfind("removed ", 0) == 0 && outcome.deletable.count(path) != 0) {
        ++deleted;
      } else if (!(removalsFail && change.rfind("added ", 0) == 0 &&
                   (IsTemporaryName(name) || name == "QZ_-Quib.191"))) {
        problems += change + "; ";
      }
    }
    if (complete && deleted != outcome.deletable.size()) {
      problems += "the cleanup deleted " + std::to_string(deleted) + " of " +
                  std::to_string(outcome.deletable.size()) + " files; ";
    }
    return problems;
  }

  std::string WithoutCtrlZ() const {
    std::string input = Input(layout());
    if (!input.empty() && input.back() == '\x1a') input.pop_back();
    return input;
  }

  // Runs every plan, checks each outcome, and prints the figures.
  void Sweep(const char* what, const std::vector<Plan>& plans) {
    long injected = 0, failedRuns = 0;
    for (const Plan& plan : plans) {
      Outcome outcome = FaultedRun(layout()).Go(plan.arm);
      injected += long(outcome.faults.size());
      std::string problems = Problems(outcome, plan.error, plan.removalsFail);
      if (problems.empty()) continue;
      if (++failedRuns <= 12) {
        std::string faults;
        for (const std::string& fault : outcome.faults) faults += fault + " ";
        ADD_FAILURE() << "faults [" << faults << "]: " << problems;
      }
    }
    EXPECT_EQ(failedRuns, 0) << "faulted runs with problems, of " << plans.size();
    std::cout << "[ figures  ] " << layout().name << ", " << what << ": "
              << cleanLog_.size() << " host calls in a clean run, "
              << plans.size() << " faulted runs, " << injected
              << " faults injected\n";
  }

  std::vector<std::string> states_;
  std::vector<Call> cleanLog_;
};

TEST_P(FaultSweep, EveryCallFailingOnceLosesNothing) {
  std::vector<Plan> plans;
  for (size_t n = 0; n < cleanLog_.size(); ++n) {
    for (int error : ErrorsFor(cleanLog_[n])) {
      plans.push_back({error, [n, error](Injector& faults) {
                         faults.FailNth(long(n), error);
                       }});
    }
  }
  Sweep("each call failing once", plans);
}

// A disk that fills up, or a device that goes bad, stays so: from one call
// on, every call of that kind fails.
TEST_P(FaultSweep, CallsFailingFromSomePointOnLoseNothing) {
  std::vector<Plan> plans;
  for (size_t n = 0; n < cleanLog_.size(); ++n) {
    const Call kind = cleanLog_[n];
    for (int error : ErrorsFor(kind)) {
      if (error == EINTR) continue;  // interruptions do not persist
      plans.push_back({error,
                       [n, kind, error](Injector& faults) {
                         faults.FailEvery(kind, error, long(n));
                       },
                       kind == Call::kUnlinkAt});
    }
  }
  Sweep("every call of a kind failing from one on", plans);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FaultSweep,
                         ::testing::Range(0, int(std::size(kLayouts))),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kLayouts[info.param].name);
                         });

// ---------------------------------------------------------------------------
// Power cuts. A whole clean run under the power-cut model (platform/
// power_cut.h), cut after each host call in turn: at every cut, every state
// the model allows the disk must show, under the settings name, one of the
// six valid files (the input with the first k updates, k = 0..5), whole;
// when an update has returned without a box it is durable; at the end of
// the run all five are.

// Broken ways of flushing, put over the model's table to show that the sweep
// catches each of them; the program has none of them.
namespace broken {

host::Calls below;
std::vector<int> deferred;  // flushes and closes put off until a rename

bool Is(int fd, mode_t type) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type;
}

int SkipDirectorySync(int fd) { return Is(fd, S_IFDIR) ? 0 : below.fsync(fd); }
int SkipFileSync(int fd) { return Is(fd, S_IFREG) ? 0 : below.fsync(fd); }

// A file's flush goes to the first other file open in the process.
int SyncAnotherFile(int fd) {
  struct stat mine;
  if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) return below.fsync(fd);
  for (int other = 0; other < 1024; ++other) {
    struct stat st;
    if (::fstat(other, &st) == 0 && S_ISREG(st.st_mode) && st.st_ino != mine.st_ino) {
      return below.fsync(other);
    }
  }
  return 0;
}

// A directory's flush made on a descriptor that holds it without opening
// it (O_PATH), as a lookup holds its directories: the host refuses it.
int SyncThroughAPathDescriptor(int fd) {
  if (!Is(fd, S_IFDIR)) return below.fsync(fd);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int held = ::open(self.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) return below.fsync(fd);
  const int rc = below.fsync(held);
  const int error = errno;
  ::close(held);
  errno = error;
  return rc;
}

int SyncLater(int fd) {
  if (!Is(fd, S_IFREG)) return below.fsync(fd);
  deferred.push_back(fd);
  return 0;
}
int CloseLater(int fd) {
  if (std::find(deferred.begin(), deferred.end(), fd) != deferred.end()) return 0;
  return below.close(fd);
}
void SyncDeferred() {
  for (int fd : deferred) {
    below.fsync(fd);
    below.close(fd);
  }
  deferred.clear();
}
// A rename, then what a broken table put off until it.
template <void (*After)()>
int RenameThen(int fromDir, const char* from, int toDir, const char* to) {
  const int rc = below.renameat(fromDir, from, toDir, to);
  const int error = errno;
  After();
  errno = error;
  return rc;
}

// The ACL and the attributes given only once the new file is in place.
struct LaterMetadata {
  int fd;
  acl_t acl;  // or an attribute:
  std::string name, value;
};
std::vector<LaterMetadata> laterMetadata;

int SetAclLater(int fd, acl_t acl) {
  laterMetadata.push_back({::fcntl(fd, F_DUPFD_CLOEXEC, 0), acl_dup(acl), {}, {}});
  return 0;
}
int SetAttributeLater(int fd, const char* name, const void* value, size_t size, int) {
  laterMetadata.push_back(
      {::fcntl(fd, F_DUPFD_CLOEXEC, 0), nullptr, name,
       std::string(static_cast<const char*>(value), size)});
  return 0;
}
void SetLaterMetadata() {
  for (LaterMetadata& later : laterMetadata) {
    if (later.acl != nullptr) {
      below.acl_set_fd(later.fd, later.acl);
      acl_free(later.acl);
    } else {
      below.fsetxattr(later.fd, later.name.c_str(), later.value.data(), later.value.size(), 0);
    }
    ::close(later.fd);
  }
  laterMetadata.clear();
}

struct Mutation {
  const char* name;
  void (*apply)(host::Calls& table);
};

const Mutation kMutations[] = {
    {"NoDirectoryFsync", [](host::Calls& table) { table.fsync = SkipDirectorySync; }},
    {"NoFileFsync", [](host::Calls& table) { table.fsync = SkipFileSync; }},
    {"FsyncOfAnotherFile", [](host::Calls& table) { table.fsync = SyncAnotherFile; }},
    {"DirectoryFsyncOnAPathDescriptor",
     [](host::Calls& table) { table.fsync = SyncThroughAPathDescriptor; }},
    {"RenameBeforeFsync",
     [](host::Calls& table) {
       table.fsync = SyncLater;
       table.close = CloseLater;
       table.renameat = RenameThen<SyncDeferred>;
     }},
    {"MetadataAfterTheRename",
     [](host::Calls& table) {
       table.acl_set_fd = SetAclLater;
       table.fsetxattr = SetAttributeLater;
       table.renameat = RenameThen<SetLaterMetadata>;
     }},
};

}  // namespace broken

// The model, and over it the mutation if there is one.
struct PowerCutLayers {
  explicit PowerCutLayers(const broken::Mutation* mutation) : mutated(mutation != nullptr) {
    if (!mutated) return;
    broken::below = host::calls;
    mutation->apply(host::calls);
  }
  ~PowerCutLayers() {
    if (!mutated) return;
    broken::SyncDeferred();
    broken::SetLaterMetadata();
    host::calls = broken::below;
  }
  host::power::Model model;
  bool mutated;
};

// The settings name as the program names it: through a link, where the
// layout has one.
std::string SettingsName(const Layout& layout) {
  std::string dir = layout.installDir;
  return "c/" + dir.substr(3) + "/VORDEX.INI";
}

// What a sweep of power cuts over one run found.
struct CutReport {
  long cuts = 0;               // one before the first call, one after each
  std::uint64_t states = 0;    // disk states checked, over all cuts
  long sampledCuts = 0;        // cuts with too many states, sampled
  long badCuts = 0;            // cuts with a state that is no valid file
  std::vector<std::string> problems;  // the first few
};

// A state's index among the valid files, or -1.
// A state's index among the valid files, or -1. A valid content counts only
// with the old file's mode, owner, ACL and attributes (`metadata`): the new
// file must have had them before it could show under the settings name.
int ContentIndex(const std::vector<std::string>& valid, const host::power::Found& found) {
  if (found.kind != host::power::Found::Kind::File) return -1;
  auto it = std::find(valid.begin(), valid.end(), found.content);
  return it == valid.end() ? -1 : int(it - valid.begin());
}
int StateIndex(const std::vector<std::string>& valid, const host::power::Found& found,
               const host::power::Metadata& metadata) {
  return found.metadata == metadata ? ContentIndex(valid, found) : -1;
}

std::string DescribeState(const std::vector<std::string>& valid,
                          const host::power::Found& found) {
  using Kind = host::power::Found::Kind;
  if (found.kind == Kind::Missing) return "missing";
  if (found.kind == Kind::Other) return "not a file";
  if (found.content.empty()) return "empty";
  const int index = ContentIndex(valid, found);
  return index < 0 ? "a mixed file of " + std::to_string(found.content.size()) + " bytes"
                   : "state " + std::to_string(index) + " with " +
                         DescribeMetadata(found.metadata);
}

// `valid[k]` is the settings file after the first k updates of a clean run;
// a layout whose input ends in a Ctrl-Z also has that input without it,
// last, standing for k = 0.
CutReport CutEverywhere(const Layout& layout, const std::vector<std::string>& valid,
                        const broken::Mutation* mutation) {
  CutReport report;
  FaultedRun run(layout);
  const std::string name = run.HostPath(SettingsName(layout));
  // For each cut, the valid states the disk may show (-1: an invalid one).
  std::vector<std::set<int>> shown;
  std::vector<long> updateEnds(kUpdates, -1);
  std::vector<Call> log;
  PowerCutLayers* layers = nullptr;
  auto cut = [&](long calls) {
    const host::power::Outcomes outcomes = layers->model.AfterCut(name);
    ++report.cuts;
    report.states += outcomes.total;
    if (outcomes.sampled) ++report.sampledCuts;
    std::set<int> seen;
    std::string bad;
    for (const host::power::Found& found : outcomes.states) {
      const int index = StateIndex(valid, found, run.original());
      seen.insert(index);
      if (index < 0 && bad.find(DescribeState(valid, found)) == std::string::npos) {
        bad += (bad.empty() ? "" : ", ") + DescribeState(valid, found);
      }
    }
    if (shown.size() <= size_t(calls)) shown.resize(size_t(calls) + 1);
    shown[size_t(calls)] = seen;
    if (!bad.empty() && ++report.badCuts <= 5) {
      report.problems.push_back("a cut after call " + std::to_string(calls) +
                                " may leave the settings name " + bad);
    }
  };
  Watch watch;
  watch.over = [&] {
    auto made = std::make_shared<PowerCutLayers>(mutation);
    layers = made.get();
    cut(0);
    made->model.OnEachCall(cut);
    return std::shared_ptr<void>(made);
  };
  watch.afterUpdate = [&](int update) { updateEnds[size_t(update)] = layers->model.count(); };
  const Outcome outcome = run.Go([](Injector&) {}, kAllUpdates, &log, watch);
  for (std::string& problem : report.problems) {
    const size_t at = problem.find("call ") + 5;
    const long call = std::stol(problem.substr(at));
    if (call > 0) problem.insert(problem.find(' ', at), " (" + std::string(host::faults::CallName(log[size_t(call) - 1])) + ")");
  }
  // Each update that returned without a box is durable by then, and so all
  // five are when the run ends.
  for (int i = 0; i < kUpdates; ++i) {
    if (!outcome.boxes[i].empty()) {
      report.problems.push_back("update " + std::to_string(i + 1) + " showed " + outcome.boxes[i]);
    } else if (shown[size_t(updateEnds[size_t(i)])] != std::set<int>{i + 1}) {
      report.problems.push_back("update " + std::to_string(i + 1) +
                                " returned without being durable");
    }
  }
  if (shown.back() != std::set<int>{kUpdates}) {
    report.problems.push_back("the run ended without its updates durable");
  }
  return report;
}

class PowerCut : public ::testing::Test {
 protected:
  static bool Skipped(const Layout& layout) {
    return layout.needsOtherFileSystem && !HasSecondFileSystem();
  }

  // The settings file after the first k updates of a clean run, k = 0..5.
  static std::vector<std::string> ValidStates(const Layout& layout) {
    std::vector<std::string> valid;
    for (int k = 0; k <= kUpdates; ++k) {
      valid.push_back(FaultedRun(layout).Go([](Injector&) {}, (1u << k) - 1).settings);
    }
    std::string input = Input(layout);
    if (layout.endsInCtrlZ) valid.push_back(input.substr(0, input.size() - 1));
    return valid;
  }
};

class PowerCutSweep : public PowerCut, public ::testing::WithParamInterface<int> {};

TEST_P(PowerCutSweep, EveryCutLeavesAWholeValidFile) {
  const Layout& layout = kLayouts[GetParam()];
  if (Skipped(layout)) GTEST_SKIP() << "no second file system for the scratch file";
  const CutReport report = CutEverywhere(layout, ValidStates(layout), nullptr);
  for (const std::string& problem : report.problems) ADD_FAILURE() << problem;
  EXPECT_EQ(report.badCuts, 0) << "cuts with a state that is no valid file, of "
                               << report.cuts;
  std::cout << "[ figures  ] " << layout.name << ": " << report.cuts << " cuts, "
            << report.states << " disk states checked, " << report.sampledCuts
            << " cuts sampled\n";
}

INSTANTIATE_TEST_SUITE_P(Layouts, PowerCutSweep,
                         ::testing::Range(0, int(std::size(kLayouts))),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kLayouts[info.param].name);
                         });

// Each broken way of flushing fails the sweep, in every layout.
class PowerCutSweepCatches : public PowerCut,
                             public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(PowerCutSweepCatches, ABrokenFlush) {
  const broken::Mutation& mutation = broken::kMutations[std::get<0>(GetParam())];
  const Layout& layout = kLayouts[std::get<1>(GetParam())];
  if (Skipped(layout)) GTEST_SKIP() << "no second file system for the scratch file";
  const CutReport report = CutEverywhere(layout, ValidStates(layout), &mutation);
  EXPECT_FALSE(report.problems.empty()) << mutation.name << " went unnoticed";
  std::cout << "[ caught   ] " << mutation.name << " in " << layout.name << ": "
            << (report.problems.empty() ? "nothing" : report.problems.front())
            << " (" << report.badCuts << " bad cuts of " << report.cuts << ")\n";
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, PowerCutSweepCatches,
    ::testing::Combine(::testing::Range(0, int(std::size(broken::kMutations))),
                       ::testing::Range(0, int(std::size(kLayouts)))),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
      return std::string(broken::kMutations[std::get<0>(info.param)].name) + "_" +
             kLayouts[std::get<1>(info.param)].name;
    });

}  // namespace
