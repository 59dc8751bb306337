// The bounded walk of drive C, on fixture trees.

#include "templates/probe_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/fd.h"
#include "platform/host/host_calls.h"
#include "tests/support/sandbox.h"
#include "platform/testing/host_behaviour.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedEnv;

constexpr char kProbe[] = "QZ_-Quib.191";
constexpr char kUsualPath[] = "C:\\DESKTOP\\TEMPLATE\\QZ_-Quib.191";

// The subdirectories of `dir` in `box` in the order the host lists them.
std::vector<std::string> HostOrder(const Sandbox& box, const std::string& dir) {
  std::vector<std::string> names;
  host::Dir listing(opendir(box.Path(dir).c_str()));
  while (dirent* entry = readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

class ProbeSearchTest : public ::testing::Test {
 protected:
  void TearDown() override { host::calls = host::kRealCalls; }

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
  testing_host::HostBehaviour host;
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
    testing_host::HostBehaviour host;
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
  testing_host::HostBehaviour host;
  host.MakeUnreadable(box.Path("A"));
  EXPECT_EQ(Found(), "C:\\B\\QZ_-Quib.191");
}

// The directory whose listing breaks off, and the entry after which it does.
ino_t brokenDirectory;
std::string lastEntryBeforeError;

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
  struct stat st;
  ASSERT_EQ(stat(box.Path(top[0]).c_str(), &st), 0);
  brokenDirectory = st.st_ino;
  lastEntryBeforeError = inner[0];
  host::calls.readdir = [](DIR* dir) -> dirent* {
    struct stat listed;
    if (fstat(dirfd(dir), &listed) == 0 && listed.st_ino == brokenDirectory &&
        lastEntryBeforeError.empty()) {
      errno = EIO;
      return nullptr;
    }
    dirent* entry = host::kRealCalls.readdir(dir);
    if (entry != nullptr && listed.st_ino == brokenDirectory &&
        entry->d_name == lastEntryBeforeError) {
      lastEntryBeforeError.clear();
    }
    return entry;
  };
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
