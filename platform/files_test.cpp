#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <regex>
#include <string>

#include "platform/host_calls.h"
#include "platform/runtime.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedEnv;

std::string ProcessPrefix() {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%03x", unsigned(getpid()) % 4096);
  return prefix;
}

TEST(TempNameTest, LiesInTmpWhenThatIsADirectory) {
  Sandbox box;
  box.MakeDir("tmp");
  ScopedEnv tmp("TMP", box.Path("tmp"));
  std::string name;
  ASSERT_TRUE(rt::TempName(name));
  const std::string dir = box.Path("tmp") + "\\";
  ASSERT_EQ(name.substr(0, dir.size()), dir);
  std::string file = name.substr(dir.size());
  EXPECT_TRUE(std::regex_match(file, std::regex(ProcessPrefix() + "[0-9]{5}\\.CTN")))
      << file;
}

TEST(TempNameTest, FallsBackToTheCurrentDirectory) {
  Sandbox box;
  const std::string tooLong = box.Path(std::string(250, 'd'));
  box.MakeDir(std::string(250, 'd'));
  for (const std::string& value : {box.Path("missing"), tooLong}) {
    ScopedEnv tmp("TMP", value);
    std::string name;
    ASSERT_TRUE(rt::TempName(name));
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{3}[0-9]{5}\\.CTN")))
        << name;
  }
}

TEST(TempNameTest, SkipsNamesThatExist) {
  Sandbox box;
  ScopedEnv tmp("TMP", box.root());
  std::string first;
  ASSERT_TRUE(rt::TempName(first));
  // The next few names are taken, in any letter case.
  unsigned sequence = std::stoul(first.substr(first.size() - 9, 5));
  for (unsigned i = 1; i <= 3; ++i) {
    char taken[32];
    std::snprintf(taken, sizeof taken, "%s%05u.ctn", ProcessPrefix().c_str(),
                  sequence + i);
    box.Write(taken, "");
  }
  std::string next;
  ASSERT_TRUE(rt::TempName(next));
  EXPECT_EQ(std::stoul(next.substr(next.size() - 9, 5)), sequence + 4);
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  ino_t Inode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_ino;
  }
  Sandbox box;
};

TEST_F(ReplaceFileTest, PutsTheNewFileInPlace) {
  box.Write("settings", "old");
  box.Write("scratch", "new");
  const ino_t before = Inode(box.Path("settings"));
  EXPECT_FALSE(rt::ReplaceFile(box.Path("scratch"), box.Path("settings")));
  EXPECT_EQ(box.Read("settings"), "new");
  EXPECT_NE(Inode(box.Path("settings")), before);
  EXPECT_FALSE(box.Exists("scratch"));
}

TEST_F(ReplaceFileTest, ReplacesThroughASymbolicLink) {
  box.Write("real/settings", "old");
  ASSERT_EQ(symlink("real/settings", box.Path("link").c_str()), 0);
  box.Write("scratch", "new");
  EXPECT_FALSE(rt::ReplaceFile(box.Path("scratch"), box.Path("link")));
  struct stat st;
  ASSERT_EQ(lstat(box.Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(box.Read("real/settings"), "new");
}

TEST_F(ReplaceFileTest, CopiesAcrossFileSystems) {
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(box.root().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system to copy from";
  }
  char scratch[] = "/dev/shm/vordex-scratch-XXXXXX";
  int fd = mkstemp(scratch);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);
  box.Write("dir/settings", "old");
  EXPECT_FALSE(rt::ReplaceFile(scratch, box.Path("dir/settings")));
  EXPECT_EQ(box.Read("dir/settings"), "new");
  EXPECT_EQ(box.List("dir"), std::vector<std::string>{"settings"});
  EXPECT_NE(access(scratch, F_OK), 0);
}

TEST_F(ReplaceFileTest, AFailedRenameLeavesTheTargetAlone) {
  box.Write("settings", "old");
  box.Write("scratch", "new");
  host::calls.rename = [](const char*, const char*) {
    errno = EIO;
    return -1;
  };
  std::error_code ec = rt::ReplaceFile(box.Path("scratch"), box.Path("settings"));
  host::calls = host::kRealCalls;
  EXPECT_EQ(ec, std::errc::io_error);
  EXPECT_EQ(box.Read("settings"), "old");
}

TEST_F(ReplaceFileTest, AFailedFlushLeavesTheTargetAlone) {
  box.Write("settings", "old");
  box.Write("scratch", "new");
  host::calls.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  std::error_code ec = rt::ReplaceFile(box.Path("scratch"), box.Path("settings"));
  host::calls = host::kRealCalls;
  EXPECT_TRUE(ec);
  EXPECT_EQ(box.Read("settings"), "old");
}

TEST(RemoveTest, RemovesByDrivePathAndTellsWhatIsMissing) {
  Sandbox box;
  ScopedEnv drive("OS2_DRIVE_C", box.root());
  box.Write("Dir/File.CTN", "");
  EXPECT_FALSE(rt::Remove("C:\\DIR\\FILE.CTN"));
  EXPECT_FALSE(box.Exists("Dir/File.CTN"));
  EXPECT_EQ(rt::Remove("C:\\DIR\\FILE.CTN"), std::errc::no_such_file_or_directory);
}

}  // namespace
