#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/os2.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedEnv;

struct DeleteCase {
  const char* name;  // as the caller writes it, on drive C
  APIRET rc;
  const char* gone;  // the sandbox entry that must be gone afterwards, or ""
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteTest : public ::testing::TestWithParam<DeleteCase> {
 protected:
  void SetUp() override {
    box.Write("plain.txt", "x");
    box.Write("readonly.txt", "x");
    ASSERT_EQ(chmod(box.Path("readonly.txt").c_str(), 0444), 0);
    box.Write("target.txt", "x");
    box.MakeDir("dir");
    ASSERT_EQ(mkfifo(box.Path("fifo").c_str(), 0644), 0);
    box.Symlink("target.txt", "link");
    box.Symlink("readonly.txt", "linkro");
    box.Symlink("dir", "linkdir");
    box.Symlink("missing", "dangling");
  }

  Sandbox box;
  ScopedEnv drive{"OS2_DRIVE_C", box.root()};
};

TEST_P(DeleteTest, RemovesOneFileOrRefuses) {
  const DeleteCase& c = GetParam();
  const std::vector<std::string> before = box.List("");
  EXPECT_EQ(DosDelete(c.name), c.rc);
  std::vector<std::string> expected = before;
  std::erase(expected, std::string(c.gone));
  EXPECT_EQ(box.List(""), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DeleteTest,
    ::testing::Values(
        DeleteCase{"C:\\PLAIN.TXT", NO_ERROR, "plain.txt"},
        DeleteCase{"C:\\readonly.txt", ERROR_ACCESS_DENIED, ""},
        // A link goes, never what it points to.
        DeleteCase{"C:\\link", NO_ERROR, "link"},
        DeleteCase{"C:\\dangling", NO_ERROR, "dangling"},
        // A link has the attributes of its target.
        DeleteCase{"C:\\linkro", ERROR_ACCESS_DENIED, ""},
        DeleteCase{"C:\\linkdir", ERROR_ACCESS_DENIED, ""},
        DeleteCase{"C:\\dir", ERROR_ACCESS_DENIED, ""},
        DeleteCase{"C:\\fifo", NO_ERROR, "fifo"},
        DeleteCase{"C:\\missing.txt", ERROR_FILE_NOT_FOUND, ""},
        DeleteCase{"C:\\NODIR\\plain.txt", ERROR_PATH_NOT_FOUND, ""},
        DeleteCase{"C:\\*.*", ERROR_FILE_NOT_FOUND, ""}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(DeleteLinkTest, TargetInAnotherDirectoryStays) {
  Sandbox box;
  ScopedEnv drive("OS2_DRIVE_C", box.Path("c"));
  box.Write("elsewhere/keep.txt", "kept");
  box.MakeDir("c");
  box.Symlink(box.Path("elsewhere/keep.txt"), "c/VORDEX.LNK");
  EXPECT_EQ(DosDelete("C:\\vordex.lnk"), NO_ERROR);
  EXPECT_FALSE(box.Exists("c/VORDEX.LNK"));
  EXPECT_EQ(box.Read("elsewhere/keep.txt"), "kept");
}

}  // namespace
