#include "platform/host/path_map.h"
#include "platform/host/resolve.h"
#include "platform/testing/map_path.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "tests/support/sandbox.h"

namespace {

// The lookup of `path`, which the host must be able to answer.
host::MappedPath Map(std::string_view path) {
  host::ErrorOr<host::MappedPath> mapped = host::MapPath(path);
  EXPECT_TRUE(mapped) << path << ": " << mapped.error().message();
  return mapped ? *mapped : host::MappedPath{};
}

using testing_support::Sandbox;
using testing_support::ScopedEnv;

struct SplitCase {
  const char* path;
  const char* root;  // "DRIVE" stands for drive C's host directory
  std::vector<std::string> components;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.path; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, ResolvesByName) {
  ScopedEnv drive("OS2_DRIVE_C", "/drive-c");
  const SplitCase& c = GetParam();
  host::SplitPath split = host::Split(c.path);
  ASSERT_TRUE(split.mapped);
  EXPECT_EQ(split.root, std::string(c.root) == "DRIVE" ? "/drive-c" : c.root);
  EXPECT_EQ(split.components, c.components);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SplitTest,
    ::testing::Values(
        SplitCase{"C:\\APP\\VORDEX.INI", "DRIVE", {"APP", "VORDEX.INI"}},
        SplitCase{"c:/app", "DRIVE", {"app"}},
        SplitCase{"C:", "DRIVE", {}},
        SplitCase{"C:APP", "DRIVE", {"APP"}},
        SplitCase{"C:\\..\\X", "DRIVE", {"X"}},
        SplitCase{"C:\\A\\..\\..\\..\\B", "DRIVE", {"B"}},
        SplitCase{"C:\\A\\.\\B\\..\\C\\", "DRIVE", {"A", "C"}},
        SplitCase{"C:\\A\\\\B//C", "DRIVE", {"A", "B", "C"}},
        SplitCase{"/tmp//x/", "/", {"tmp", "x"}},
        SplitCase{"/../etc", "/", {"etc"}},
        SplitCase{"\\tmp\\x", "/", {"tmp", "x"}},
        SplitCase{"rel/x", ".", {"rel", "x"}},
        SplitCase{"../x", ".", {"..", "x"}},
        SplitCase{"a/../../x", ".", {"..", "x"}}));

TEST(DriveRootTest, CDefaultsToHomeOtherLettersToNothing) {
  ScopedEnv home("HOME", "/home/user");
  ScopedEnv c("OS2_DRIVE_C", std::nullopt);
  ScopedEnv d("OS2_DRIVE_D", std::nullopt);
  ScopedEnv e("OS2_DRIVE_E", "/mnt/e");
  EXPECT_EQ(host::DriveRoot('C'), "/home/user");
  EXPECT_EQ(host::DriveRoot('c'), "/home/user");
  EXPECT_EQ(host::DriveRoot('D'), "");
  EXPECT_EQ(host::DriveRoot('e'), "/mnt/e");
  EXPECT_FALSE(host::Split("D:\\X").mapped);
  EXPECT_EQ(Map("D:\\X").state, host::Lookup::DirMissing);
}

class MapPathTest : public ::testing::Test {
 protected:
  Sandbox box;
  ScopedEnv drive{"OS2_DRIVE_C", box.root()};
};

TEST_F(MapPathTest, LooksComponentsUpWithoutRegardToCase) {
  box.Write("App/vordex.ini", "x");
  host::MappedPath mapped = Map("C:\\APP\\VORDEX.INI");
  EXPECT_EQ(mapped.state, host::Lookup::Found);
  EXPECT_EQ(mapped.host, box.Path("App/vordex.ini"));
  // A host path is looked up the same way.
  EXPECT_EQ(Map(box.Path("APP/Vordex.Ini")).host,
            box.Path("App/vordex.ini"));
}

TEST_F(MapPathTest, ExactNameWinsThenFirstInByteOrder) {
  box.Write("ab", "");
  box.Write("aB", "");
  box.Write("Ab", "");
  EXPECT_EQ(Map("C:\\aB").host, box.Path("aB"));
  EXPECT_EQ(Map("C:\\AB").host, box.Path("Ab"));
}

// A directory too large for one read of its entries: the rules hold across
// the reads.
TEST_F(MapPathTest, LargeDirectoryIsSearchedToItsEnd) {
  for (int i = 0; i < 3000; ++i) {
    box.Write("Big/some-longer-file-name-" + std::to_string(i), "");
  }
  box.Write("Big/target", "");
  box.Write("Big/TARGET", "");
  box.Write("Big/Target", "");
  EXPECT_EQ(Map("C:\\Big\\tArGeT").host, box.Path("Big/TARGET"));
  EXPECT_EQ(Map("C:\\big\\targeT").host, box.Path("Big/TARGET"));
  EXPECT_EQ(Map("C:\\Big\\Target").host, box.Path("Big/Target"));
  EXPECT_EQ(Map("C:\\Big\\none").state, host::Lookup::LastMissing);
}

TEST_F(MapPathTest, OnlyAsciiLettersAreFolded) {
  box.Write("\xc3\xa9t\xc3\xa9", "");  // "été" in UTF-8
  EXPECT_EQ(Map("C:\\\xc3\x89T\xc3\x89").state,
            host::Lookup::LastMissing);
}

TEST_F(MapPathTest, MissingPartsAreTold) {
  box.Write("APP/file", "x");
  host::MappedPath last = Map("C:\\app\\New.Ini");
  EXPECT_EQ(last.state, host::Lookup::LastMissing);
  EXPECT_EQ(last.host, box.Path("APP/New.Ini"));  // as written
  EXPECT_EQ(Map("C:\\nodir\\x").state, host::Lookup::DirMissing);
  // A file cannot stand for a directory on the way.
  EXPECT_EQ(Map("C:\\app\\file\\x").state, host::Lookup::DirMissing);
}

TEST_F(MapPathTest, DotDotNeverLeavesTheDrive) {
  Sandbox outside;
  outside.Write("secret", "x");
  // The drive's parent holds the other sandbox's directory, but `..` stops at
  // the drive's root.
  const std::string name = outside.root().substr(outside.root().rfind('/') + 1);
  host::MappedPath mapped = Map("C:\\..\\" + name + "\\secret");
  EXPECT_NE(mapped.state, host::Lookup::Found);
}

TEST_F(MapPathTest, APathEndsAtItsFirstNul) {
  box.Write("APP/VORDEX.INI", "x");
  using namespace std::string_literals;
  // On disk "..\0x" would be read as "..", one level above the drive.
  EXPECT_EQ(host::Split("C:\\APP\\..\\..\0x\\y"s).components,
            std::vector<std::string>{});
  host::MappedPath mapped = Map("C:\\..\0..\\x"s);
  EXPECT_EQ(mapped.host, box.root());
  EXPECT_EQ(Map("C:\\APP\\VORDEX.INI\0\\..\\.."s).host,
            box.Path("APP/VORDEX.INI"));
}

TEST_F(MapPathTest, DanglingLinkCountsAsAnExistingName) {
  ASSERT_EQ(symlink("nowhere", box.Path("link").c_str()), 0);
  EXPECT_EQ(Map("C:\\LINK").state, host::Lookup::Found);
}

// Every way a step can stand on disk, as the last step and as one on the
// way: spelt as written, spelt otherwise, through a link, missing, or no
// directory where one is needed.
struct LookupCase {
  const char* path;
  host::Lookup state;
  const char* host;  // relative to the drive's root; unused for DirMissing
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.path; }

class LookupTest : public ::testing::TestWithParam<LookupCase> {
 protected:
  void SetUp() override {
    box.Write("Exact/Leaf", "x");
    box.Write("Exact/lower", "x");
    box.Write("Folded/Leaf", "x");
    box.Write("File", "x");
    box.Symlink("Exact", "LinkDir");
    box.Symlink("nowhere", "Dangling");
  }
  Sandbox box;
  ScopedEnv drive{"OS2_DRIVE_C", box.root()};
};

TEST_P(LookupTest, FindsEachStepByTheRules) {
  const LookupCase& c = GetParam();
  host::MappedPath mapped = Map(c.path);
  EXPECT_EQ(mapped.state, c.state);
  if (c.state != host::Lookup::DirMissing) {
    EXPECT_EQ(mapped.host, box.Path(c.host));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LookupTest,
    ::testing::Values(
        LookupCase{"C:\\Exact\\Leaf", host::Lookup::Found, "Exact/Leaf"},
        LookupCase{"C:\\Exact\\LEAF", host::Lookup::Found, "Exact/Leaf"},
        LookupCase{"C:\\Exact\\Lower", host::Lookup::Found, "Exact/lower"},
        LookupCase{"C:\\Exact\\none", host::Lookup::LastMissing, "Exact/none"},
        LookupCase{"C:\\FOLDED\\Leaf", host::Lookup::Found, "Folded/Leaf"},
        LookupCase{"C:\\folded\\leaf", host::Lookup::Found, "Folded/Leaf"},
        LookupCase{"C:\\folded\\none", host::Lookup::LastMissing, "Folded/none"},
        LookupCase{"C:\\LinkDir\\Leaf", host::Lookup::Found, "LinkDir/Leaf"},
        LookupCase{"C:\\linkdir\\leaf", host::Lookup::Found, "LinkDir/Leaf"},
        LookupCase{"C:\\Exact", host::Lookup::Found, "Exact"},
        LookupCase{"C:\\exact", host::Lookup::Found, "Exact"},
        LookupCase{"C:\\", host::Lookup::Found, ""},
        LookupCase{"C:\\File\\x", host::Lookup::DirMissing, ""},
        LookupCase{"C:\\file\\x", host::Lookup::DirMissing, ""},
        LookupCase{"C:\\Dangling\\x", host::Lookup::DirMissing, ""},
        LookupCase{"C:\\Missing\\x", host::Lookup::DirMissing, ""},
        LookupCase{"C:\\Exact\\Leaf\\x", host::Lookup::DirMissing, ""}));

}  // namespace
