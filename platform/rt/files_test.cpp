#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host_calls.h"
#include "platform/host/write_back.h"
#include "platform/report.h"
#include "platform/rt/text_file.h"
#include "platform/runtime.h"
#include "tests/support/file_metadata.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch_names.h"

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
  EXPECT_TRUE(testing_support::IsScratchName(file, getpid())) << file;
}

TEST(TempNameTest, FallsBackToTheCurrentDirectory) {
  Sandbox box;
  const std::string tooLong = box.Path(std::string(250, 'd'));
  box.MakeDir(std::string(250, 'd'));
  for (const std::string& value : {box.Path("missing"), tooLong}) {
    ScopedEnv tmp("TMP", value);
    std::string name;
    ASSERT_TRUE(rt::TempName(name));
    EXPECT_TRUE(testing_support::IsScratchName(name, getpid())) << name;
  }
}

// TMP counts while the whole name fits in 259 characters, written with or
// without a separator at its end.
TEST(TempNameTest, TmpIsUsedWhileTheNameFitsIn259Characters) {
  Sandbox box;
  constexpr size_t kFileName = 12;  // 1a300000.CTN
  for (const char* end : {"", "/", "\\"}) {
    for (size_t length : {258, 259, 260}) {
      SCOPED_TRACE(std::to_string(length) + " characters, ending in \"" + end + "\"");
      // The directory's own path, so that TMP and the separator after it
      // come to `length` with the file name.
      const size_t dirLength = length - kFileName - (*end ? 0 : 1);
      const size_t nameLength = dirLength - box.root().size() - 1 - std::strlen(end);
      ASSERT_LT(nameLength, 256u);
      const std::string dir = std::string(nameLength, 'd');
      box.MakeDir(dir);
      ScopedEnv tmp("TMP", box.Path(dir) + end);
      std::string name;
      ASSERT_TRUE(rt::TempName(name));
      if (length <= 259) {
        EXPECT_EQ(name.size(), length);
        EXPECT_EQ(name.substr(0, box.Path(dir).size()), box.Path(dir));
      } else {
        EXPECT_EQ(name.size(), kFileName) << name;
      }
    }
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

// The scratch file of an update: a new file under the name TempName would
// give, made from the lookup that found the name free.
class CreateTempFileTest : public ::testing::Test {
 protected:
  void SetUp() override { box_.MakeDir("tmp"); }
  void TearDown() override { host::calls = host::kRealCalls; }

  // The sequence number of a temporary name, and a name of this process's
  // with another.
  static unsigned SequenceOf(const std::string& name) {
    return std::stoul(name.substr(name.size() - 9, 5));
  }
  static std::string NameOf(unsigned sequence, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05u.%s", ProcessPrefix().c_str(), sequence,
                  extension);
    return name;
  }

  Sandbox box_;
  ScopedEnv tmp_{"TMP", box_.Path("tmp")};
};

TEST_F(CreateTempFileTest, SkipsNamesTakenInAnyCaseAndCreatesTheNextPrivately) {
  std::string first;
  ASSERT_TRUE(rt::TempName(first));
  const unsigned sequence = SequenceOf(first);
  for (unsigned i = 1; i <= 2; ++i) box_.Write("tmp/" + NameOf(sequence + i, "ctn"), "");
  std::error_code ec;
  rt::TextStream file = rt::CreateTempFile(ec);
  ASSERT_TRUE(file) << ec.message();
  EXPECT_EQ(file->name(), NameOf(sequence + 3, "CTN"));
  struct stat st;
  ASSERT_EQ(stat(box_.Path("tmp/" + file->name()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_FALSE(rt::Discard(std::move(file)));
  EXPECT_EQ(box_.List("tmp").size(), 2u);
}

// Another process creates the name the lookup found free before this one
// does: its file is left alone, and the next name is taken.
TEST_F(CreateTempFileTest, ANameTakenAfterItsLookupIsSkipped) {
  static int creates;
  creates = 0;
  host::calls.openat = [](int dir, const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0 && creates++ == 0) {
      const int other = host::kRealCalls.openat(dir, path, O_WRONLY | O_CREAT, 0644);
      if (other >= 0) close(other);
    }
    return host::kRealCalls.openat(dir, path, flags, mode);
  };
  std::error_code ec;
  rt::TextStream file = rt::CreateTempFile(ec);
  ASSERT_TRUE(file) << ec.message();
  host::calls = host::kRealCalls;
  const std::vector<std::string> names = box_.List("tmp");
  ASSERT_EQ(names.size(), 2u);
  const std::string& other = names[0] == file->name() ? names[1] : names[0];
  EXPECT_EQ(SequenceOf(file->name()), SequenceOf(other) + 1);
  EXPECT_FALSE(rt::Discard(std::move(file)));
  EXPECT_EQ(box_.List("tmp"), std::vector<std::string>{other});
}

// The two streams an update holds when it puts its new file in place: the
// settings file as opened for update, and the finished scratch file.
class ReplaceFileTest : public ::testing::Test {
 protected:
  ino_t Inode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_ino;
  }
  static rt::TextStream Settings(const std::string& path) {
    std::error_code ec;
    rt::TextStream stream = rt::Open(path, rt::Mode::ReadUpdate, rt::Share::DenyWrite, ec);
    EXPECT_TRUE(stream) << path << ": " << ec.message();
    return stream;
  }
  // Whether /dev/shm lies on a file system other than the sandbox's.
  bool ShmIsAnotherFileSystem() const {
    return testing_support::OnDifferentFileSystems("/dev/shm", box.root());
  }
  static rt::TextStream Scratch(const std::string& path, const std::string& content) {
    std::error_code ec;
    rt::TextStream stream = rt::Open(path, rt::Mode::CreateUpdate, rt::Share::DenyNone, ec);
    EXPECT_TRUE(stream) << path << ": " << ec.message();
    if (stream) rt::Write(*stream, content);
    return stream;
  }
  Sandbox box;
};

TEST_F(ReplaceFileTest, PutsTheNewFileInPlace) {
  box.Write("settings", "old");
  const ino_t before = Inode(box.Path("settings"));
  rt::TextStream settings = Settings(box.Path("settings"));
  rt::TextStream scratch = Scratch(box.Path("scratch"), "new");
  ASSERT_TRUE(settings && scratch);
  EXPECT_FALSE(rt::ReplaceFile(*scratch, *settings));
  EXPECT_FALSE(rt::Discard(std::move(scratch)));
  EXPECT_EQ(box.Read("settings"), "new");
  EXPECT_NE(Inode(box.Path("settings")), before);
  EXPECT_FALSE(box.Exists("scratch"));
}

TEST_F(ReplaceFileTest, ReplacesThroughASymbolicLink) {
  box.Write("real/settings", "old");
  ASSERT_EQ(symlink("real/settings", box.Path("link").c_str()), 0);
  rt::TextStream settings = Settings(box.Path("link"));
  rt::TextStream scratch = Scratch(box.Path("scratch"), "new");
  ASSERT_TRUE(settings && scratch);
  EXPECT_FALSE(rt::ReplaceFile(*scratch, *settings));
  struct stat st;
  ASSERT_EQ(lstat(box.Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(box.Read("real/settings"), "new");
}

// The file the update opened is the one replaced: a link put in its place
// afterwards is not looked up again.
TEST_F(ReplaceFileTest, ReplacesWhereTheFileWasFoundNotWhereItsPathNowLeads) {
  box.Write("app/settings", "old");
  box.Write("elsewhere/settings", "someone else's");
  rt::TextStream settings = Settings(box.Path("app/settings"));
  rt::TextStream scratch = Scratch(box.Path("scratch"), "new");
  ASSERT_TRUE(settings && scratch);
  ASSERT_EQ(rename(box.Path("app").c_str(), box.Path("moved").c_str()), 0);
  ASSERT_EQ(symlink(box.Path("elsewhere").c_str(), box.Path("app").c_str()), 0);
  EXPECT_FALSE(rt::ReplaceFile(*scratch, *settings));
  EXPECT_EQ(box.Read("moved/settings"), "new");
  EXPECT_EQ(box.Read("elsewhere/settings"), "someone else's");
}

TEST_F(ReplaceFileTest, CopiesAcrossFileSystems) {
  if (!ShmIsAnotherFileSystem()) GTEST_SKIP() << "no second file system to copy from";
  Sandbox other("/dev/shm");
  // The copy goes through a buffer of 1 MiB that is not cleared: content
  // that takes more than one read, its last one short, comes over as it was.
  std::string large;
  for (size_t i = 0; large.size() < (size_t(1) << 20) + 17; ++i) {
    large += std::to_string(i) + ' ';
  }
  for (const std::string& content : {std::string("new"), large}) {
    SCOPED_TRACE(content.size());
    box.Write("dir/settings", "old");
    rt::TextStream settings = Settings(box.Path("dir/settings"));
    rt::TextStream scratch = Scratch(other.Path("scratch"), content);
    ASSERT_TRUE(settings && scratch);
    EXPECT_FALSE(rt::ReplaceFile(*scratch, *settings));
    EXPECT_FALSE(rt::Discard(std::move(scratch)));
    EXPECT_EQ(box.Read("dir/settings"), content);
    EXPECT_EQ(box.List("dir"), std::vector<std::string>{"settings"});
    EXPECT_FALSE(other.Exists("scratch"));
  }
}

// The copy beside the target starts its write-back every few MiB, as the
// rewrite in place does, on the new file only; a device that fails it fails
// the replacement, and the target keeps its content.
struct WriteBackAsked {
  dev_t dev;
  off_t offset, size;
};
std::vector<WriteBackAsked> writeBacks;
int writeBackError = 0;

int RecordWriteBack(int fd, off_t offset, off_t size, unsigned flags) {
  struct stat st;
  if (fstat(fd, &st) == 0) writeBacks.push_back({st.st_dev, offset, size});
  if (writeBackError != 0) {
    errno = writeBackError;
    return -1;
  }
  return host::kRealCalls.sync_file_range(fd, offset, size, flags);
}

TEST_F(ReplaceFileTest, ACopyAcrossFileSystemsStartsItsWriteBack) {
  if (!ShmIsAnotherFileSystem()) GTEST_SKIP() << "no second file system to copy from";
  struct stat here;
  ASSERT_EQ(stat(box.root().c_str(), &here), 0);
  Sandbox other("/dev/shm");
  const off_t step = host::WriteBack::kStep;
  const std::string content(size_t(2 * step + step / 2), 'x');
  for (const int error : {0, EIO}) {
    SCOPED_TRACE(error);
    box.Write("dir/settings", "old");
    rt::TextStream settings = Settings(box.Path("dir/settings"));
    rt::TextStream scratch = Scratch(other.Path("scratch"), content);
    ASSERT_TRUE(settings && scratch);
    writeBacks.clear();
    writeBackError = error;
    host::calls.sync_file_range = RecordWriteBack;
    const std::error_code ec = rt::ReplaceFile(*scratch, *settings);
    host::calls = host::kRealCalls;
    std::vector<std::pair<off_t, off_t>> onTarget;
    for (const WriteBackAsked& asked : writeBacks) {
      if (asked.dev == here.st_dev) onTarget.emplace_back(asked.offset, asked.size);
    }
    EXPECT_FALSE(rt::Discard(std::move(scratch)));
    if (error == 0) {
      EXPECT_FALSE(ec);
      EXPECT_EQ((std::vector<std::pair<off_t, off_t>>{{0, step}, {step, step}}), onTarget);
      EXPECT_EQ(box.Read("dir/settings"), content);
    } else {
      EXPECT_EQ(ec, std::errc::io_error);
      EXPECT_EQ(onTarget.size(), 1u);  // nothing more is copied after it
      EXPECT_EQ(box.Read("dir/settings"), "old");
    }
    EXPECT_EQ(box.List("dir"), std::vector<std::string>{"settings"});
    EXPECT_FALSE(other.Exists("scratch"));
  }
}

// A failure leaves the target as it was, and the scratch file the caller's
// to discard.
TEST_F(ReplaceFileTest, AFailedRenameOrFlushLeavesTheTargetAlone) {
  const std::function<void()> faults[] = {
      [] {
        host::calls.renameat = [](int, const char*, int, const char*) {
          errno = EIO;
          return -1;
        };
      },
      [] {
        host::calls.fsync = [](int) {
          errno = EIO;
          return -1;
        };
      },
  };
  for (const auto& fault : faults) {
    box.Write("settings", "old");
    rt::TextStream settings = Settings(box.Path("settings"));
    rt::TextStream scratch = Scratch(box.Path("scratch"), "new");
    ASSERT_TRUE(settings && scratch);
    fault();
    std::error_code ec = rt::ReplaceFile(*scratch, *settings);
    host::calls = host::kRealCalls;
    EXPECT_EQ(ec, std::errc::io_error);
    EXPECT_EQ(box.Read("settings"), "old");
    EXPECT_FALSE(rt::Discard(std::move(scratch)));
    EXPECT_FALSE(box.Exists("scratch"));
  }
}

// The set-user-ID and set-group-ID bits are left off the new file, as
// `sed -i` leaves them: a settings file is no program to run as its owner.
TEST_F(ReplaceFileTest, TheSetIdBitsAreNotCarriedOver) {
  for (mode_t mode : {04755, 02755, 06755}) {
    SCOPED_TRACE(mode);
    box.Write("settings", "old");
    ASSERT_EQ(chmod(box.Path("settings").c_str(), mode), 0);
    rt::TextStream settings = Settings(box.Path("settings"));
    rt::TextStream scratch = Scratch(box.Path("scratch"), "new");
    ASSERT_TRUE(settings && scratch);
    EXPECT_FALSE(rt::ReplaceFile(*scratch, *settings));
    struct stat after;
    ASSERT_EQ(stat(box.Path("settings").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0755u);
  }
}

// The new file takes the old one's permission bits, and its owner and group
// where the process may give them (root may give any).
TEST_F(ReplaceFileTest, KeepsTheOwnerGroupAndMode) {
  const bool root = geteuid() == 0;
  for (mode_t mode : {0600, 0640, 0664, 0444 | 0200}) {
    SCOPED_TRACE(mode);
    box.Write("settings", "old");
    ASSERT_EQ(chmod(box.Path("settings").c_str(), mode), 0);
    if (root) {
      ASSERT_EQ(chown(box.Path("settings").c_str(), 4242, 4343), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(box.Path("settings").c_str(), &before), 0);
    rt::TextStream settings = Settings(box.Path("settings"));
    rt::TextStream scratch = Scratch(box.Path("scratch"), "new");
    ASSERT_TRUE(settings && scratch);
    EXPECT_FALSE(rt::ReplaceFile(*scratch, *settings));
    struct stat after;
    ASSERT_EQ(stat(box.Path("settings").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}

// What each regular file had when it was flushed: its inode, mode, ACL and
// attributes.
struct Flushed {
  ino_t inode;
  mode_t mode;
  std::string acl;
  testing_support::Attributes attributes;
};
std::vector<Flushed> flushed;

int FsyncRecordingTheMetadata(int fd) {
  struct stat st;
  if (host::kRealCalls.fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    flushed.push_back({st.st_ino, st.st_mode & 07777, testing_support::AccessListOf(self),
                       testing_support::AttributesOf(self)});
  }
  return host::kRealCalls.fsync(fd);
}

// The flush that makes a new settings file durable makes its mode, ACL and
// attributes durable with it, whichever way it gets in place: renamed from
// beside it, copied from another file system, or put in place without a
// trailing Ctrl-Z. Any of them given after the flush would reach the disk
// some time after the rename, when the update had already counted as done.
TEST_F(ReplaceFileTest, TheNewFileHasTheOldOnesMetadataWhenItIsFlushed) {
  const bool acls = testing_support::KeepsAclsAndAttributes(box.root());
  const bool otherFileSystem = ShmIsAnotherFileSystem();
  // With an ACL, the mode's group bits are its mask.
  const char* const acl = acls ? "u::rw-,u:4242:r--,g::---,m::r--,o::---" : "u::rw-,g::r--,o::---";
  const testing_support::Attributes attributes =
      acls ? testing_support::Attributes{{"user.note", "kept"}} : testing_support::Attributes{};
  struct Case {
    const char* name;
    const char* content;  // of the settings file before
    bool scratchElsewhere;
  } cases[] = {
      {"scratch file beside it", "old", false},
      {"scratch file on another file system", "old", true},
      {"a trailing Ctrl-Z dropped by a copy", "old\x1a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.scratchElsewhere && !otherFileSystem) continue;
    Sandbox other(c.scratchElsewhere ? "/dev/shm" : box.root());
    box.Write("settings", c.content);
    const std::string path = box.Path("settings");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    if (acls) {
      ASSERT_TRUE(testing_support::SetAccessList(path, acl));
      ASSERT_TRUE(testing_support::SetAttribute(path, "user.note", "kept"));
    }
    flushed.clear();
    host::calls.fsync = FsyncRecordingTheMetadata;
    {
      rt::TextStream settings = Settings(path);
      rt::TextStream scratch = Scratch(other.Path("scratch"), "new");
      if (settings && scratch) {
        EXPECT_FALSE(rt::ReplaceFile(*scratch, *settings));
        EXPECT_FALSE(rt::Discard(std::move(scratch)));
      }
    }
    host::calls = host::kRealCalls;
    const ino_t now = Inode(path);
    bool seen = false;
    for (const Flushed& file : flushed) {
      if (file.inode != now) continue;
      seen = true;
      EXPECT_EQ(file.mode, 0640u);
      EXPECT_EQ(file.acl, acl);
      EXPECT_EQ(file.attributes, attributes);
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(box.Read("settings"), "new");
    EXPECT_EQ(testing_support::AccessListOf(path), acl);
    EXPECT_EQ(testing_support::AttributesOf(path), attributes);
  }
}

// A file with a second name (a hard link) is replaced under the name it was
// opened by; the other name keeps the old content, and a report says so.
TEST_F(ReplaceFileTest, AFileWithAnotherNameIsReplacedUnderOneNameOnly) {
  box.Write("settings", "old");
  ASSERT_EQ(link(box.Path("settings").c_str(), box.Path("other").c_str()), 0);
  rt::SetReporting(true);
  ::testing::internal::CaptureStdout();
  {
    rt::TextStream settings = Settings(box.Path("settings"));
    rt::TextStream scratch = Scratch(box.Path("scratch"), "new");
    ASSERT_TRUE(settings && scratch);
    EXPECT_FALSE(rt::ReplaceFile(*scratch, *settings));
  }
  const std::string said = ::testing::internal::GetCapturedStdout();
  rt::SetReporting(false);
  EXPECT_EQ(box.Read("settings"), "new");
  EXPECT_EQ(box.Read("other"), "old");
  EXPECT_EQ(said, "vordex-setup: " + box.Path("settings") +
                      " had another name (a hard link): it keeps the old content; only "
                      "this name has the new\n");
}

TEST(ScratchFileTest, IsReadableByItsOwnerOnlyAndDiscardedByTheStream) {
  Sandbox box;
  ScopedEnv drive("OS2_DRIVE_C", box.root());
  box.MakeDir("Dir");
  std::error_code ec;
  rt::TextStream scratch =
      rt::Open("C:\\DIR\\FILE.CTN", rt::Mode::CreateUpdate, rt::Share::DenyNone, ec);
  ASSERT_TRUE(scratch) << ec.message();
  struct stat st;
  ASSERT_EQ(stat(box.Path("Dir/FILE.CTN").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Gone from the directory it was created in, whatever the path names now.
  ASSERT_EQ(rename(box.Path("Dir").c_str(), box.Path("Moved").c_str()), 0);
  box.Write("Dir/FILE.CTN", "another file");
  EXPECT_FALSE(rt::Discard(std::move(scratch)));
  EXPECT_FALSE(box.Exists("Moved/FILE.CTN"));
  EXPECT_EQ(box.Read("Dir/FILE.CTN"), "another file");
}

}  // namespace
