#include "platform/host/resolve.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os2.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedEnv;

// The lookup of `path`, which the host must be able to answer.
host::Resolved Look(std::string_view path, host::Follow follow = host::Follow::Last) {
  host::ErrorOr<host::Resolved> found = host::Resolve(path, follow);
  EXPECT_TRUE(found) << path << ": " << found.error().message();
  return found ? std::move(*found) : host::Resolved();
}

constexpr uid_t kAlice = 4101;
constexpr uid_t kBob = 4102;

struct StepCase {
  uid_t from;
  uid_t to;
  bool unsafe;
};

TEST(UnsafeStepTest, OnlyFromAnotherUsersDirectoryToAThirdOnesEntry) {
  const StepCase cases[] = {
      {0, 0, false},          {0, kAlice, false},     {kAlice, kAlice, false},
      {kAlice, 0, true},      {kAlice, kBob, true},
  };
  for (const StepCase& c : cases) {
    struct stat from = {}, to = {};
    from.st_uid = c.from;
    to.st_uid = c.to;
    EXPECT_EQ(host::UnsafeStep(from, to), c.unsafe) << c.from << " -> " << c.to;
  }
}

// A tree of files owned by other users: only root can make one.
class OwnedTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
    ASSERT_EQ(chmod(box.root().c_str(), 0755), 0);
    box.MakeDir("alice");
    box.Write("alice/own.ini", "alice's");
    box.Write("root/secret.ini", "root's");
    box.Write("bob/bob.ini", "bob's");
    Own("alice", kAlice);
    Own("alice/own.ini", kAlice);
    Own("bob", kBob);
    Own("bob/bob.ini", kBob);
  }
  void Own(const std::string& relative, uid_t uid) {
    ASSERT_EQ(lchown(box.Path(relative).c_str(), uid, uid), 0) << relative;
  }
  // A link at `relative`, owned by `uid`.
  void Link(const std::string& target, const std::string& relative, uid_t uid) {
    box.Symlink(target, relative);
    Own(relative, uid);
  }
  host::Resolved Look(const std::string& relative, host::Follow follow = host::Follow::Last) {
    return ::Look(box.Path(relative), follow);
  }

  Sandbox box;
};

TEST_F(OwnedTreeTest, AUsersOwnFilesAndLinksAreFound) {
  Link(box.Path("alice/own.ini"), "alice/absolute", kAlice);
  Link("own.ini", "alice/relative", kAlice);
  for (const char* name : {"alice/own.ini", "alice/absolute", "alice/relative"}) {
    host::Resolved found = Look(name);
    EXPECT_TRUE(found.found()) << name;
    EXPECT_FALSE(found.refused) << name;
    EXPECT_EQ(found.name, "own.ini") << name;
  }
}

struct RefusedCase {
  const char* name;
  const char* target;  // of a link at alice/entry owned by `linkOwner`, or ""
  uid_t linkOwner;
};

// Each way of reaching from alice's directory into someone else's files.
TEST_F(OwnedTreeTest, StepsIntoAnotherUsersFilesAreRefused) {
  const RefusedCase cases[] = {
      {"LinkToRootsFile", "../root/secret.ini", kAlice},
      {"AbsoluteLinkToRootsFile", "", kAlice},
      {"LinkToAThirdUsersFile", "../bob/bob.ini", kAlice},
      {"LinkThroughRootsDirectory", "../root", kAlice},
      {"ThirdUsersLinkInAlicesDirectory", "own.ini", kBob},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(box.Path("alice/entry").c_str());
    Link(*c.target ? c.target : box.Path("root/secret.ini").c_str(), "alice/entry",
         c.linkOwner);
    host::Resolved found = Look("alice/entry");
    EXPECT_FALSE(found.found());
    EXPECT_TRUE(found.refused);
    EXPECT_FALSE(Look("alice/entry/secret.ini").found());
  }
}

TEST_F(OwnedTreeTest, AnotherUsersFileInAUsersDirectoryIsRefused) {
  box.Write("alice/planted.ini", "bob's");
  Own("alice/planted.ini", kBob);
  host::Resolved found = Look("alice/planted.ini");
  EXPECT_EQ(found.state, host::Lookup::LastMissing);
  EXPECT_TRUE(found.refused);
}

// A sticky, world-writable directory like /tmp belongs to root, so every
// step out of it is safe by the directory rule; a user's link there must
// still not lead to root's files.
TEST_F(OwnedTreeTest, AUsersLinkInRootsDirectoryIsNotFollowedToRootsFiles) {
  box.MakeDir("shared");
  ASSERT_EQ(chmod(box.Path("shared").c_str(), 01777), 0);
  Link(box.Path("root/secret.ini"), "shared/planted", kAlice);
  Link(box.Path("alice/own.ini"), "shared/own", kAlice);
  EXPECT_TRUE(Look("shared/planted").refused);
  EXPECT_TRUE(Look("shared/own").found());
}

TEST_F(OwnedTreeTest, RootsDirectoriesLeadAnywhere) {
  Link(box.Path("alice/own.ini"), "root/to-alice", 0);
  EXPECT_TRUE(Look("root/to-alice").found());
  EXPECT_TRUE(Look("bob/bob.ini").found());
}

TEST(ResolveTest, ALinkLoopLeadsNowhere) {
  Sandbox box;
  box.Symlink("b", "a");
  box.Symlink("a", "b");
  host::Resolved found = Look(box.Path("a"), host::Follow::Last);
  EXPECT_EQ(found.state, host::Lookup::LastMissing);
  EXPECT_EQ(Look(box.Path("a/x"), host::Follow::Last).state,
            host::Lookup::DirMissing);
  // Not followed, the link itself is there.
  EXPECT_TRUE(Look(box.Path("a"), host::Follow::NotLast).found());
}

// A lookup follows as many links as the kernel's does, 40, and no more.
TEST(ResolveTest, FortyLinksInARowLeadToTheFileAndFortyOneNowhere) {
  struct Case {
    int links;
    bool found;
  };
  for (const Case& c : {Case{40, true}, Case{41, false}}) {
    Sandbox box;
    // Links on the way to the sandbox would count as well.
    if (std::filesystem::canonical(box.root()) != box.root()) {
      GTEST_SKIP() << box.root() << " lies past a symbolic link";
    }
    box.Write("file", "x");
    // link1 -> link2 -> ... -> linkN -> file
    std::string next = "file";
    for (int i = c.links; i >= 1; --i) {
      const std::string name = "link" + std::to_string(i);
      box.Symlink(next, name);
      next = name;
    }
    EXPECT_EQ(Look(box.Path("link1")).found(), c.found) << c.links << " links";
    struct stat st;
    EXPECT_EQ(stat(box.Path("link1").c_str(), &st) == 0, c.found)
        << c.links << " links, by the kernel";
  }
}

// The link at the end of a path is followed to the file it names, whose own
// directory then holds the entry; the link stays as it is.
TEST(ResolveTest, AFollowedLinkNamesTheFileAndItsDirectory) {
  Sandbox box;
  box.Write("real/Settings.ini", "x");
  box.MakeDir("app");
  box.Symlink("../real/Settings.ini", "app/link.ini");
  host::Resolved found = Look(box.Path("app/link.ini"), host::Follow::Last);
  ASSERT_TRUE(found.found());
  EXPECT_EQ(found.name, "Settings.ini");
  EXPECT_EQ(found.dirKey(), "") << "the path's text does not name that directory";
  struct stat real;
  ASSERT_EQ(stat(box.Path("real").c_str(), &real), 0);
  EXPECT_EQ(found.dir.st.st_ino, real.st_ino);
}

// While a handle holds a directory, a path in it means that directory, even
// after its name has been given to another one.
TEST(DirectoryHoldTest, APathInAHeldDirectoryMeansThatDirectory) {
  Sandbox box;
  ScopedEnv drive("OS2_DRIVE_C", box.root());
  box.Write("T/kept.txt", "held");
  box.Write("other/kept.txt", "elsewhere");
  {
    host::Resolved dir = Look("C:\\T", host::Follow::Last);
    ASSERT_TRUE(dir.isDirectory());
    const std::string key(dir.entryKey());
    host::DirectoryHold hold(key, std::move(dir).TakeDirectory());
    ASSERT_EQ(rename(box.Path("T").c_str(), box.Path("moved").c_str()), 0);
    ASSERT_EQ(symlink(box.Path("other").c_str(), box.Path("T").c_str()), 0);
    host::Resolved file = Look("C:\\T\\kept.txt", host::Follow::Last);
    ASSERT_TRUE(file.found());
    struct stat moved;
    ASSERT_EQ(stat(box.Path("moved").c_str(), &moved), 0);
    EXPECT_EQ(file.dir.st.st_ino, moved.st_ino);
  }
  // Released: the path is walked again.
  host::Resolved file = Look("C:\\T\\kept.txt", host::Follow::Last);
  ASSERT_TRUE(file.found());
  struct stat other;
  ASSERT_EQ(stat(box.Path("other").c_str(), &other), 0);
  EXPECT_EQ(file.dir.st.st_ino, other.st_ino);
}

}  // namespace
