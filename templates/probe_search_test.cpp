// The bounded walk of drive C, on fixture trees.

#include "templates/probe_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/read_ahead.h"
#include "platform/testing/host_behaviour.h"
#include "tests/support/dir_stream.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedEnv;

constexpr char kProbe[] = "QZ_-Quib.191";
constexpr char kUsualPath[] = "C:\\DESKTOP\\TEMPLATE\\QZ_-Quib.191";

// The subdirectories of `dir` in `box` in the order the host lists them.
std::vector<std::string> HostOrder(const Sandbox& box, const std::string& dir) {
  std::vector<std::string> names;
  testing_support::DirStream listing(box.Path(dir));
  while (dirent* entry = readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

class ProbeSearchTest : public ::testing::Test {
 protected:
  // Puts a probe file into directory `dir` of drive C ("" for its root).
  void PutProbe(const std::string& dir) {
    box.Write((dir.empty() ? "" : dir + "/") + kProbe, "");
  }
  // What FindProbeFile makes of the usual path, or "" when it finds nothing.
  std::string Found() {
    std::string path = kUsualPath;
    OpenFile found;
    if (!FindProbeFile(path, found)) {
      EXPECT_EQ(path, kUsualPath);  // left as it was
      return "";
    }
    return path;
  }
  Sandbox box;
  ScopedEnv drive{"OS2_DRIVE_C", box.root()};
};

TEST_F(ProbeSearchTest, RootIsTestedBeforeAnyDirectoryIsListed) {
  PutProbe("");
  PutProbe("A");
  // Listing the root would fail; the root's own test comes first.
  host::behaviour::HostBehaviour host;
  host.MakeUnreadable("");
  EXPECT_EQ(Found(), "C:\\QZ_-Quib.191");
}

TEST_F(ProbeSearchTest, ThreeLevelsBelowTheRootAndNoDeeper) {
  PutProbe("A/B/C/D");
  EXPECT_EQ(Found(), "");
  PutProbe("A/B/C");
  EXPECT_EQ(Found(), "C:\\A\\B\\C\\QZ_-Quib.191");
}

TEST_F(ProbeSearchTest, FoundInAnyLetterCaseUnderTheNameOnDisk) {
  box.Write("Os2/Desktop/templates/qz_-quib.191", "");
  EXPECT_EQ(Found(), "C:\\Os2\\Desktop\\templates\\QZ_-Quib.191");
}

TEST_F(ProbeSearchTest, ACopyInADirectoryWinsOverCopiesBelowIt) {
  PutProbe("A/B/C");
  PutProbe("A/B");
  PutProbe("A");
  EXPECT_EQ(Found(), "C:\\A\\QZ_-Quib.191");
}

TEST_F(ProbeSearchTest, BetweenBranchesTheListingOrderDecides) {
  box.MakeDir("P");
  box.MakeDir("Q");
  const std::vector<std::string> order = HostOrder(box, "");
  ASSERT_EQ(order.size(), 2u);
  // The deep copy lies in the branch listed first, so it wins.
  PutProbe(order[0] + "/X/Y");
  PutProbe(order[1]);
  EXPECT_EQ(Found(), "C:\\" + order[0] + "\\X\\Y\\QZ_-Quib.191");
}

TEST_F(ProbeSearchTest, DepthIsRestoredBetweenBranches) {
  box.MakeDir("P");
  box.MakeDir("Q");
  const std::vector<std::string> order = HostOrder(box, "");
  // A full-depth branch without the file comes first; the second branch
  // starts at level 1 again, so its level 3 is still tested.
  box.MakeDir(order[0] + "/X/Y/Z/W");
  PutProbe(order[1] + "/X/Y");
  EXPECT_EQ(Found(), "C:\\" + order[1] + "\\X\\Y\\QZ_-Quib.191");
}

// Each descent counts: a level-3 directory met first (a leaf, or one that
// cannot be read) does not let its sibling's level-4 directory be searched.
TEST_F(ProbeSearchTest, ALevelThreeSiblingListedFirstLeavesLevelFourOutOfReach) {
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "a leaf" : "an unreadable directory");
    Sandbox tree;
    ScopedEnv treeDrive("OS2_DRIVE_C", tree.root());
    tree.MakeDir("A/B/P");
    tree.MakeDir("A/B/Q");
    const std::vector<std::string> order = HostOrder(tree, "A/B");
    ASSERT_EQ(order.size(), 2u);
    tree.Write("A/B/" + order[1] + "/D/" + kProbe, "");
    host::behaviour::HostBehaviour host;
    if (!readable) host.MakeUnreadable(tree.Path("A/B/" + order[0]));
    EXPECT_EQ(Found(), "");
  }
}

TEST_F(ProbeSearchTest, HiddenDirectoriesAreNotSearched) {
  PutProbe(".config");
  PutProbe("visible/.cache");
  EXPECT_EQ(Found(), "");
}

TEST_F(ProbeSearchTest, LinkedDirectoriesAreSearched) {
  PutProbe("elsewhere/Templates");
  box.MakeDir("c");
  box.Symlink(box.Path("elsewhere"), "c/Linked");
  ScopedEnv driveC("OS2_DRIVE_C", box.Path("c"));
  EXPECT_EQ(Found(), "C:\\Linked\\Templates\\QZ_-Quib.191");
}

TEST_F(ProbeSearchTest, UnreadableDirectoryIsSkipped) {
  PutProbe("A/inside");
  PutProbe("B");
  host::behaviour::HostBehaviour host;
  host.MakeUnreadable(box.Path("A"));
  EXPECT_EQ(Found(), "C:\\B\\QZ_-Quib.191");
}

// How many entries the host lists in `dir` of `box` up to and including
// `name`, "." and ".." counted where they come.
int EntriesUpTo(const Sandbox& box, const std::string& dir, const std::string& name) {
  testing_support::DirStream listing(box.Path(dir));
  int count = 0;
  while (dirent* entry = readdir(listing.get())) {
    ++count;
    if (entry->d_name == name) break;
  }
  return count;
}

TEST_F(ProbeSearchTest, ListingBrokenOffByAnErrorCountsAsComplete) {
  box.MakeDir("P");
  box.MakeDir("Q");
  const std::vector<std::string> top = HostOrder(box, "");
  box.MakeDir(top[0] + "/S1");
  box.MakeDir(top[0] + "/S2");
  const std::vector<std::string> inner = HostOrder(box, top[0]);
  // The second subdirectory of the first branch is never reached, so the
  // search goes on one level up and finds the copy in the second branch.
  PutProbe(top[0] + "/" + inner[1]);
  PutProbe(top[1]);
  host::behaviour::HostBehaviour host;
  host.BreakListingAfter(box.Path(top[0]), EntriesUpTo(box, top[0], inner[0]));
  EXPECT_EQ(Found(), "C:\\" + top[1] + "\\QZ_-Quib.191");
}

TEST_F(ProbeSearchTest, EverySearchStartsAtTheRoot) {
  PutProbe("A/B");
  EXPECT_EQ(Found(), "C:\\A\\B\\QZ_-Quib.191");
  EXPECT_EQ(Found(), "C:\\A\\B\\QZ_-Quib.191");
}

TEST_F(ProbeSearchTest, PathsLongerThanOs2BuffersWork) {
  const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
  PutProbe(a + "/" + b + "/" + c);
  EXPECT_EQ(Found(), "C:\\" + a + "\\" + b + "\\" + c + "\\QZ_-Quib.191");
}

// The walk's own drive prefix comes from where it starts, whatever follows.
TEST_F(ProbeSearchTest, WalkStartsAtTheRootOfTheStartsDrive) {
  PutProbe("A/B/C");
  OpenFile found;
  std::string result;
  ASSERT_TRUE(SearchDirectoryTree("C:\\DESKTOP", kProbe, result, found));
  EXPECT_EQ(result, "C:\\A\\B\\C\\QZ_-Quib.191");
  EXPECT_TRUE(found.open());
}

// Random trees, with probes in several places and letter cases, a directory
// of the probe's name, hidden directories, links to directories and links
// that lead nowhere, directories of other users, an unreadable directory and
// one that vanishes while the walk runs: the search with helpers reading
// ahead returns the directory that the walk alone returns, also where the
// file system answers each read slowly (as a network one does, so that the
// helpers grow) and where its listings do not tell the entries' types (as
// FUSE file systems answering from their own cache do not).
class ReadAheadSearchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    os2::DirectoryReadAhead::SetHelpers(-1);
    slow = untyped = false;
  }

  // Directories below `dir` (relative to the sandbox) down to level 4, one
  // deeper than the search goes.
  void Grow(const std::string& dir, unsigned level) {
    const unsigned subdirectories = level == 0 ? 4 : level < 4 ? random() % 4 : 0;
    for (unsigned i = 0; i < subdirectories; ++i) {
      char name[32];
      const char* shapes[] = {"d%u", "D%u", ".h%u"};
      std::snprintf(name, sizeof name, shapes[random() % 3], next++);
      const std::string sub = dir + "/" + name;
      box.MakeDir(sub);
      directories.push_back(sub);
      Grow(sub, level + 1);
    }
    const char* probes[] = {kProbe, "qz_-quib.191", "QZ_-QUIB.191"};
    const std::string here = dir + "/";
    switch (level == 0 ? 7 : random() % 8) {  // none in the root, which ends it
      case 0: box.Write(here + probes[random() % 3], ""); break;
      case 1: box.MakeDir(here + kProbe); break;  // no file: not the probe
      case 2: if (!directories.empty()) {
          box.Symlink(box.Path(directories[random() % directories.size()]),
                      here + "link" + std::to_string(next++));
        }
        break;
      case 3: box.Symlink("nowhere", here + "dangling" + std::to_string(next++)); break;
      case 4: Foreign(here + "own" + std::to_string(next++)); break;
      default: break;
    }
  }

  // A new random tree from `seed`, in the sandbox's directory `prefix` and
  // the seed; its directories in `directories`.
  std::string GrowDrive(const std::string& prefix, unsigned seed) {
    random.seed(seed);
    const std::string drive = prefix + std::to_string(seed);
    box.MakeDir(drive);
    directories.clear();
    Grow(drive, 0);
    return drive;
  }

  // Where the tests run as root: a directory of another user with the probe
  // of that user in it, which the search finds, and below it one of a third
  // user with that user's probe, which it must not: the step from one user's
  // directory to another's is refused.
  void Foreign(const std::string& dir) {
    if (geteuid() != 0) return;
    box.MakeDir(dir + "/theirs");
    box.Write(dir + "/theirs/" + kProbe, "");
    const bool own = random() % 2 == 0;
    if (own) box.Write(dir + "/" + kProbe, "");
    const std::pair<std::string, uid_t> owners[] = {
        {dir, 1000}, {dir + "/theirs", 1001}, {dir + "/theirs/" + kProbe, 1001}};
    for (const auto& [path, owner] : owners) {
      ASSERT_EQ(::chown(box.Path(path).c_str(), owner, owner), 0);
    }
    if (own) {
      ASSERT_EQ(::chown(box.Path(dir + "/" + kProbe).c_str(), 1000, 1000), 0);
    }
  }

  // What the search finds, "" for nothing.
  std::string Search() {
    std::string path = kUsualPath;
    OpenFile found;
    return FindProbeFile(path, found) ? path : "";
  }

  // The walk's own open of `trigger` makes `vanishing` go away; the helpers'
  // opens do not, so it happens at the same step of the walk with or
  // without them.
  static void AfterOpen(std::string_view name) {
    if (std::this_thread::get_id() == walker && !vanished && trigger == name) {
      vanished = std::rename(vanishing.c_str(), (vanishing + ".gone").c_str()) == 0;
    }
  }

  // After a read as the host makes it, waits a little longer than the
  // helpers take for a read that waited, and forgets the entries' types
  // when asked.
  static void AfterListingRead(void* buffer, ssize_t got) {
    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(1200));
    for (ssize_t at = 0; untyped && at < got;) {
      auto* entry = reinterpret_cast<struct dirent64*>(static_cast<char*>(buffer) + at);
      entry->d_type = DT_UNKNOWN;
      at += entry->d_reclen;
    }
  }

  // Puts the watchers above on the host's behaviour, before any helper runs.
  static void Install(host::behaviour::HostBehaviour& host) {
    host.AfterEachOpen(AfterOpen);
    host.AfterEachListingRead(AfterListingRead);
  }

  // The search with `helpers` helpers, the tree put back after it.
  std::string SearchWith(int helpers) {
    os2::DirectoryReadAhead::SetHelpers(helpers);
    vanished = false;
    const std::string found = Search();
    if (vanished) {
      EXPECT_EQ(std::rename((vanishing + ".gone").c_str(), vanishing.c_str()), 0);
    }
    return found;
  }

  Sandbox box;
  std::minstd_rand random;
  unsigned next = 0;
  std::vector<std::string> directories;

  static inline std::string trigger, vanishing;
  static inline bool vanished = false;
  static inline std::thread::id walker;
  // Set before a search starts and only read while it runs.
  static inline std::atomic<bool> slow{false}, untyped{false};
};

TEST_F(ReadAheadSearchTest, FindsWhatTheWalkAloneFinds) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string drive = GrowDrive("drive", seed);
    ScopedEnv driveC("OS2_DRIVE_C", box.Path(drive));
    // The walk opens `trigger` by its name; then `vanishing` is gone.
    const std::string unreadable = directories[random() % directories.size()];
    const std::string opened = directories[random() % directories.size()];
    trigger = opened.substr(opened.rfind('/') + 1);
    vanishing = box.Path(directories[random() % directories.size()]);
    host::behaviour::HostBehaviour host;
    host.MakeUnreadable(box.Path(unreadable));
    walker = std::this_thread::get_id();
    Install(host);

    const std::string alone = SearchWith(0);
    // Slow reads take time: a third of the trees is read slowly.
    const bool slowToo = seed % 3 == 0;
    for (const auto& [isSlow, isUntyped] : {std::pair{false, false}, {false, true},
                                           {true, false}, {true, true}}) {
      if (isSlow && !slowToo) continue;
      SCOPED_TRACE(std::string(isSlow ? "slow" : "fast") + (isUntyped ? ", untyped" : ""));
      slow = isSlow;
      untyped = isUntyped;
      for (int helpers : {0, 8}) EXPECT_EQ(SearchWith(helpers), alone) << helpers << " helpers";
    }
    slow = untyped = false;
  }
}

// A tree large enough that the helpers judge their pace on a slow file
// system (and grow, starting from two): the copy deep in the branch listed
// first wins over one high up in a later branch, one level too deep is not
// found, and hidden directories are left out, as by the walk alone.
TEST_F(ReadAheadSearchTest, ASlowFileSystemGivesTheWalksOwnResult) {
  for (const std::string top : {"A", "B", "C", "D", "E"}) {
    for (const std::string mid : {"m1", "m2", "m3", "m4", "m5"}) {
      for (const std::string low : {"x", "y", "z", "w", "v"}) {
        box.MakeDir(top + "/" + mid + "/" + low);
      }
    }
  }
  box.MakeDir(".hidden");
  box.Write(std::string(".hidden/") + kProbe, "");
  const std::vector<std::string> top = HostOrder(box, "");
  std::vector<std::string> visible;
  for (const std::string& name : top) {
    if (name[0] != '.') visible.push_back(name);
  }
  ASSERT_EQ(visible.size(), 5u);
  const std::string first = visible[1] + "/" + HostOrder(box, visible[1]).back();
  const std::string low = first + "/" + HostOrder(box, first).back();
  box.Write(low + "/" + kProbe, "");
  box.Write(visible[3] + "/" + kProbe, "");
  box.MakeDir(visible[0] + "/m1/x/deeper");
  box.Write(visible[0] + "/m1/x/deeper/" + kProbe, "");
  ScopedEnv driveC("OS2_DRIVE_C", box.root());
  host::behaviour::HostBehaviour host;
  walker = std::this_thread::get_id();
  Install(host);
  slow = true;
  const auto drivePath = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "C:\\" + path + "\\" + kProbe;
  };
  const auto expectEverywhere = [&](const std::string& expected) {
    for (const bool isUntyped : {false, true}) {
      untyped = isUntyped;
      for (int helpers : {0, 2, 16}) {
        EXPECT_EQ(SearchWith(helpers), expected) << helpers << " helpers, untyped " << isUntyped;
      }
    }
  };
  expectEverywhere(drivePath(low));
  // A link to a directory is searched as the directory: the hidden one's
  // probe, reached by a link that is not hidden, is the first hit now.
  ASSERT_EQ(std::remove(box.Path(low + "/" + kProbe).c_str()), 0);
  ASSERT_EQ(std::remove(box.Path(visible[3] + "/" + kProbe).c_str()), 0);
  box.Symlink(box.Path(".hidden"), visible[2] + "/m1/Linked");
  expectEverywhere(drivePath(visible[2] + "/m1/Linked"));
}

// Helpers started before the usual place is tested, as the cleanup starts
// them: the test's own lookups and listing of the root (which leave the
// root's entries untyped on a FUSE file system's cache) come between, and
// the search still finds what the walk alone finds; where the usual place
// holds the file, the helpers are stopped mid-read.
TEST_F(ReadAheadSearchTest, HelpersStartedBeforeTheUsualPlaceIsTested) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string drive = GrowDrive("early", seed);
    ScopedEnv driveC("OS2_DRIVE_C", box.Path(drive));
    trigger.clear();  // nothing vanishes here
    walker = std::this_thread::get_id();
    host::behaviour::HostBehaviour host;
    Install(host);
    const std::string alone = SearchWith(0);
    for (const bool isSlow : {false, true}) {
      slow = isSlow;
      for (int helpers : {0, 8}) {
        os2::DirectoryReadAhead::SetHelpers(helpers);
        const std::unique_ptr<os2::DirectoryReadAhead> readAhead = StartProbeReadAhead(kUsualPath);
        ASSERT_NE(readAhead, nullptr);
        OpenFile usual;
        EXPECT_NE(usual.Open(kUsualPath), NO_ERROR);
        std::string path = kUsualPath;
        OpenFile found;
        const std::string got = FindProbeFile(path, found, *readAhead) ? path : "";
        EXPECT_EQ(got, alone) << helpers << " helpers, slow " << isSlow;
      }
    }
    box.Write(drive + "/DESKTOP/TEMPLATE/" + kProbe, "");
    for (int helpers : {0, 8}) {
      os2::DirectoryReadAhead::SetHelpers(helpers);
      std::unique_ptr<os2::DirectoryReadAhead> readAhead = StartProbeReadAhead(kUsualPath);
      OpenFile usual;
      EXPECT_EQ(usual.Open(kUsualPath), NO_ERROR);
      readAhead.reset();  // waits for the helpers' reads under way
    }
    slow = false;
  }
}

// More directories than the helpers keep accounts of for the walk: beyond
// those, the walk makes its own calls, and finds the copy it meets first.
TEST_F(ReadAheadSearchTest, MoreDirectoriesThanAccountsKept) {
  for (int a = 0; a < 48; ++a) {
    for (int b = 0; b < 48; ++b) box.MakeDir("d" + std::to_string(a) + "/e" + std::to_string(b));
  }
  const std::vector<std::string> top = HostOrder(box, "");
  const std::string last = top.back() + "/" + HostOrder(box, top.back()).back();
  box.Write(last + "/" + kProbe, "");
  box.Write(last + "/" + kProbe + ".not", "");
  ScopedEnv driveC("OS2_DRIVE_C", box.root());
  const std::string expected = "C:\\" + top.back() + "\\" + last.substr(last.find('/') + 1) +
                               "\\" + kProbe;
  for (int helpers : {0, 16}) EXPECT_EQ(SearchWith(helpers), expected) << helpers << " helpers";
}

TEST(FindProbeFileTest, PathWithoutABackslashFindsNothing) {
  Sandbox box;
  ScopedEnv drive("OS2_DRIVE_C", box.root());
  box.Write(kProbe, "");
  std::string path = kProbe;
  OpenFile found;
  EXPECT_FALSE(FindProbeFile(path, found));
  EXPECT_EQ(path, kProbe);
}

TEST(FileExistsTest, OnlyFilesThatOpen) {
  Sandbox box;
  ScopedEnv drive("OS2_DRIVE_C", box.root());
  box.Write("file", "");
  box.MakeDir("dir");
  EXPECT_TRUE(FileExists("C:\\FILE"));
  EXPECT_FALSE(FileExists("C:\\dir"));
  EXPECT_FALSE(FileExists("C:\\missing"));
  EXPECT_FALSE(FileExists("C:\\missing\\file"));
  HFILE file = 0;
  EXPECT_EQ(OpenExistingFile("C:\\missing", file), ERROR_OPEN_FAILED);
  EXPECT_EQ(OpenExistingFile("C:\\missing\\file", file), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(OpenExistingFile("C:\\dir", file), ERROR_ACCESS_DENIED);
}

}  // namespace
