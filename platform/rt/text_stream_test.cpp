#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/host_calls.h"
#include "platform/rt/line_reader.h"
#include "platform/runtime.h"
#include "platform/testing/host_behaviour.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

// What one read of the stream takes in.
constexpr size_t kReadSize = rt::LineReader::kReadSize;

std::vector<std::string> ReadAllLines(rt::TextFile& file) {
  std::vector<std::string> lines;
  std::string line;
  while (rt::ReadLine(file, line)) lines.push_back(line);
  return lines;
}

struct ReadCase {
  const char* name;
  std::string disk;
  std::vector<std::string> lines;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class TextReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TextReadTest, ReadsLinesAsTheRuntimeDoes) {
  Sandbox box;
  box.Write("f", GetParam().disk);
  std::error_code ec;
  rt::TextStream file = rt::Open(box.Path("f"), rt::Mode::Read,
                                 rt::Share::DenyNone, ec);
  ASSERT_TRUE(file) << ec.message();
  EXPECT_EQ(ReadAllLines(*file), GetParam().lines);
  EXPECT_TRUE(rt::AtEnd(*file));
  EXPECT_FALSE(rt::Failed(*file));
}

// A first pass that stops after one line or reads them all, as FindKey and
// a missing key leave it: the pass after a rewind reads every line again,
// whether the buffer still holds the file's start or not.
TEST_P(TextReadTest, ARewindAfterAFirstPassReadsTheSameLinesAgain) {
  Sandbox box;
  box.Write("f", GetParam().disk);
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "the first pass read every line" : "the first pass read one line");
    std::error_code ec;
    rt::TextStream file = rt::Open(box.Path("f"), rt::Mode::Read, rt::Share::DenyNone, ec);
    ASSERT_TRUE(file) << ec.message();
    std::string line;
    if (whole) {
      ReadAllLines(*file);
    } else {
      rt::ReadLine(*file, line);
    }
    rt::Rewind(*file);
    EXPECT_FALSE(rt::AtEnd(*file));
    EXPECT_EQ(ReadAllLines(*file), GetParam().lines);
    EXPECT_TRUE(rt::AtEnd(*file));
    EXPECT_FALSE(rt::Failed(*file));
  }
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, TextReadTest,
    ::testing::Values(
        ReadCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
        ReadCase{"Lf", "a\nb\n", {"a", "b"}},
        ReadCase{"Mixed", "a\r\nb\nc", {"a", "b", "c"}},
        ReadCase{"LoneCrStays", "a\rb\r\n", {"a\rb"}},
        ReadCase{"CrBeforeCrLfStays", "a\r\r\n", {"a\r"}},
        // A CR LF file that lost its last LF: the CR still ends the line.
        ReadCase{"CrAtTheEndEndsTheLastLine", "a\r\nInherits=Adwaita\r",
                 {"a", "Inherits=Adwaita"}},
        ReadCase{"CrAtTheEndAlone", "a\r\n\r", {"a", ""}},
        ReadCase{"CrBeforeTheCrAtTheEndStays", "a\r\r", {"a\r"}},
        ReadCase{"CrBeforeTheTrailingCtrlZ", "a\r\x1a", {"a"}},
        ReadCase{"BlankLines", "\r\n\n", {"", ""}},
        ReadCase{"Empty", "", {}},
        ReadCase{"TrailingCtrlZIsNotText", "a\r\n\x1a", {"a"}},
        ReadCase{"CtrlZEndingLastLine", "a\r\nb\x1a", {"a", "b"}},
        ReadCase{"CtrlZElsewhereIsText", "a\x1a\r\nb", {"a\x1a", "b"}},
        ReadCase{"NulAndHighBytes", std::string("a\0b\xff\r\n", 6),
                 {std::string("a\0b\xff", 4)}},
        // The CR ends one fill of the buffer, the LF starts the next.
        ReadCase{"CrLfSplitByTheBuffer", std::string(kReadSize - 1, 'x') + "\r\ny",
                 {std::string(kReadSize - 1, 'x'), "y"}},
        ReadCase{"LongerThanTheBuffer",
                 std::string(2 * kReadSize + 7, 'x') + "\r\n" + "y",
                 {std::string(2 * kReadSize + 7, 'x'), "y"}}),
    [](const auto& info) { return info.param.name; });

// A read that failed leaves nothing to trust in the buffer: the rewind
// reads the file from the disk again.
TEST(TextStreamTest, ARewindAfterAFailedReadReadsTheFileAgain) {
  Sandbox box;
  box.Write("f", "a\r\nb\r\n");
  std::error_code ec;
  rt::TextStream file = rt::Open(box.Path("f"), rt::Mode::Read, rt::Share::DenyNone, ec);
  ASSERT_TRUE(file) << ec.message();
  host::calls.read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  std::string line;
  EXPECT_FALSE(rt::ReadLine(*file, line));
  host::calls = host::kRealCalls;
  EXPECT_TRUE(rt::Failed(*file));
  rt::Rewind(*file);
  EXPECT_FALSE(rt::Failed(*file));
  EXPECT_EQ(ReadAllLines(*file), (std::vector<std::string>{"a", "b"}));
}

std::string FirstLine(const std::string& path) {
  std::error_code ec;
  rt::TextStream file = rt::Open(path, rt::Mode::Read, rt::Share::DenyNone, ec);
  std::string line;
  if (!file || !rt::ReadLine(*file, line)) return "<not read: " + ec.message() + ">";
  return line;
}

// A path into a held directory is looked up from the directory as it was
// found, whatever its path names meanwhile; once the hold is gone, the path
// is walked again.
TEST(DirectoryHoldsTest, APathIntoAHeldDirectoryLeadsWhereItLedWhenHeld) {
  Sandbox box;
  box.Write("Dir/f", "first");
  const std::string path = box.Path("Dir/f");
  {
    rt::DirectoryHolds holds;
    std::error_code ec;
    rt::TextStream file = rt::Open(path, rt::Mode::Read, rt::Share::DenyNone, ec);
    ASSERT_TRUE(file) << ec.message();
    holds.Keep(*file);
    file.reset();
    ASSERT_EQ(rename(box.Path("Dir").c_str(), box.Path("Moved").c_str()), 0);
    box.Write("Dir/f", "second");
    EXPECT_EQ(FirstLine(path), "first");
  }
  EXPECT_EQ(FirstLine(path), "second");
}

TEST(TextStreamTest, WritesCrLfAndRewindsForASecondPass) {
  Sandbox box;
  std::error_code ec;
  rt::TextStream file = rt::Open(box.Path("new"), rt::Mode::CreateUpdate,
                                 rt::Share::DenyNone, ec);
  ASSERT_TRUE(file) << ec.message();
  rt::Write(*file, "a\nb");
  rt::Write(*file, "\n");
  EXPECT_FALSE(rt::Close(std::move(file)));
  EXPECT_EQ(box.Read("new"), "a\r\nb\r\n");

  rt::TextStream again =
      rt::Open(box.Path("new"), rt::Mode::Read, rt::Share::DenyNone, ec);
  ASSERT_TRUE(again);
  EXPECT_EQ(ReadAllLines(*again).size(), 2u);
  EXPECT_TRUE(rt::AtEnd(*again));
  rt::Rewind(*again);
  EXPECT_FALSE(rt::AtEnd(*again));
  EXPECT_EQ(ReadAllLines(*again), (std::vector<std::string>{"a", "b"}));
}

TEST(TextStreamTest, CreateIsExclusiveAndNeverFollowsALink) {
  Sandbox box;
  box.Write("taken", "keep");
  box.Write("target", "keep");
  ASSERT_EQ(symlink(box.Path("target").c_str(), box.Path("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", box.Path("dangling").c_str()), 0);
  for (const char* name : {"taken", "link", "dangling"}) {
    std::error_code ec;
    EXPECT_FALSE(rt::Open(box.Path(name), rt::Mode::CreateUpdate,
                          rt::Share::DenyNone, ec));
    EXPECT_EQ(ec, std::errc::file_exists) << name;
  }
  EXPECT_EQ(box.Read("taken"), "keep");
  EXPECT_EQ(box.Read("target"), "keep");
  EXPECT_FALSE(box.Exists("nowhere"));
}

TEST(TextStreamTest, OpenForUpdateDropsOnlyATrailingCtrlZ) {
  Sandbox box;
  box.Write("z", "a\x1a\r\nb\x1a");
  std::error_code ec;
  rt::TextStream file =
      rt::Open(box.Path("z"), rt::Mode::ReadUpdate, rt::Share::DenyWrite, ec);
  ASSERT_TRUE(file) << ec.message();
  EXPECT_EQ(box.Read("z"), "a\x1a\r\nb");
  EXPECT_EQ(ReadAllLines(*file), (std::vector<std::string>{"a\x1a", "b"}));
}

// The copy without the Ctrl-Z is opened again by its name, to be read and
// locked, before it is renamed over the file. A link put under that name
// meanwhile must not be followed: the link would take the file's place and
// the file it names would be read as this one.
TEST(TextStreamTest, ALinkSwappedForTheCopyWithoutTheCtrlZIsNotFollowed) {
  Sandbox box;
  box.Write("z", "a\r\nb\x1a");
  box.Write("other", "someone else's");
  host::behaviour::HostBehaviour host;
  host.BeforeOpening([](const std::string& dir, const std::string& name) {
    if (!name.starts_with(".z.")) return false;  // the copy, beside the file
    const std::string link = dir + "/link";
    EXPECT_EQ(symlink((dir + "/other").c_str(), link.c_str()), 0);
    EXPECT_EQ(std::rename(link.c_str(), (dir + "/" + name).c_str()), 0);
    return true;
  });
  std::error_code ec;
  EXPECT_FALSE(rt::Open(box.Path("z"), rt::Mode::ReadUpdate, rt::Share::DenyWrite, ec));
  struct stat st;
  ASSERT_EQ(lstat(box.Path("z").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(box.Read("z"), "a\r\nb\x1a");
  EXPECT_EQ(box.Read("other"), "someone else's");
  EXPECT_EQ(box.List(""), (std::vector<std::string>{"other", "z"}));
}

// The copy is created exclusively: a file that another process made under
// its name first is neither written nor put in the file's place.
TEST(TextStreamTest, ANameTakenForTheCopyWithoutTheCtrlZIsSkipped) {
  Sandbox box;
  box.Write("z", "a\r\nb\x1a");
  static std::string taken;
  taken.clear();
  host::behaviour::HostBehaviour host;
  host.BeforeNextCreation([](const std::string& dir, const std::string& name) {
    taken = name;
    FILE* file = std::fopen((dir + "/" + name).c_str(), "wx");
    ASSERT_NE(file, nullptr);
    std::fputs("another process's file, longer than the copy", file);
    std::fclose(file);
  });
  std::error_code ec;
  EXPECT_TRUE(rt::Open(box.Path("z"), rt::Mode::ReadUpdate, rt::Share::DenyWrite, ec))
      << ec.message();
  EXPECT_EQ(box.Read("z"), "a\r\nb");
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(box.Read(taken), "another process's file, longer than the copy");
}

// As root, in a directory of alice's: a file of bob's renamed over the name
// between the lookup and the open (bob may write there, or a hard link made
// it) is refused as the lookup would have refused it, and left as it is.
TEST(TextStreamTest, AnotherUsersFilePutUnderTheNameBeforeTheOpenIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  constexpr uid_t kAlice = 4101, kBob = 4102;
  Sandbox box;
  box.Write("alice/settings", "alice's\r\n");
  box.Write("bob/settings", "bob's\r\n");
  for (const auto& [path, owner] : {std::pair{"alice", kAlice}, {"alice/settings", kAlice},
                                    {"bob", kBob}, {"bob/settings", kBob}}) {
    ASSERT_EQ(chown(box.Path(path).c_str(), owner, owner), 0) << path;
  }
  static std::string bobs;
  bobs = box.Path("bob/settings");
  host::behaviour::HostBehaviour host;
  host.BeforeOpening([](const std::string& dir, const std::string& name) {
    if (name != "settings") return false;
    EXPECT_EQ(std::rename(bobs.c_str(), (dir + "/settings").c_str()), 0);
    return true;
  });
  std::error_code ec;
  EXPECT_FALSE(rt::Open(box.Path("alice/settings"), rt::Mode::ReadUpdate,
                        rt::Share::DenyWrite, ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << ec.message();
  struct stat st;
  ASSERT_EQ(stat(box.Path("alice/settings").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kBob);
  EXPECT_EQ(box.Read("alice/settings"), "bob's\r\n");
}

// A look at the name after the lock that the host cannot answer fails the
// open at once: it is no sign that another run replaced the file, and trying
// again would meet the same failure.
TEST(TextStreamTest, ALookAfterTheLockThatFailsFailsTheOpenAtOnce) {
  Sandbox box;
  box.Write("f", "x\r\n");
  static int locks;
  locks = 0;
  host::calls.fstatat = [](int dir, const char* name, struct stat* st, int flags) {
    if (std::string(name) == "f") {
      errno = EIO;
      return -1;
    }
    return host::kRealCalls.fstatat(dir, name, st, flags);
  };
  host::calls.flock = [](int fd, int operation) {
    ++locks;
    return host::kRealCalls.flock(fd, operation);
  };
  std::error_code ec;
  EXPECT_FALSE(rt::Open(box.Path("f"), rt::Mode::ReadUpdate, rt::Share::DenyWrite, ec));
  host::calls = host::kRealCalls;
  EXPECT_EQ(ec, std::errc::io_error) << ec.message();
  EXPECT_EQ(locks, 1);
}

TEST(TextStreamTest, OpenForUpdateRefusesWhatCannotBeUpdated) {
  Sandbox box;
  box.Write("readonly", "x");
  ASSERT_EQ(chmod(box.Path("readonly").c_str(), 0444), 0);
  box.MakeDir("dir");
  ASSERT_EQ(mkfifo(box.Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", box.Path("device").c_str()), 0);
  struct Case {
    const char* name;
    std::errc error;
  } cases[] = {
      // The owner write bit decides, for root too.
      {"readonly", std::errc::permission_denied},
      {"dir", std::errc::is_a_directory},
      // Neither blocks nor reads forever.
      {"fifo", std::errc::invalid_argument},
      {"device", std::errc::invalid_argument},
      {"missing", std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    EXPECT_FALSE(rt::Open(box.Path(c.name), rt::Mode::ReadUpdate,
                          rt::Share::DenyWrite, ec))
        << c.name;
    EXPECT_EQ(ec, c.error) << c.name << ": " << ec.message();
  }
}

// A writable file the host will not let this process write: the host's own
// cause comes back, so that a read-only file system is told as such and
// not as a refusal of access.
TEST(TextStreamTest, OpenForUpdateTellsTheHostsCauseOfAWriteRefused) {
  Sandbox box;
  box.Write("f", "x");
  static int refusal;
  for (int error : {EROFS, EACCES}) {
    refusal = error;
    host::calls.faccessat = [](int, const char*, int, int) {
      errno = refusal;
      return -1;
    };
    std::error_code ec;
    EXPECT_FALSE(rt::Open(box.Path("f"), rt::Mode::ReadUpdate, rt::Share::DenyWrite, ec));
    host::calls = host::kRealCalls;
    EXPECT_EQ(ec, std::error_code(error, std::generic_category())) << ec.message();
  }
}

TEST(TextStreamTest, DenyWriteFailsWhileTheFileIsOpenForWriting) {
  for (const rt::Mode mode : {rt::Mode::ReadUpdate, rt::Mode::Read}) {
    SCOPED_TRACE(mode == rt::Mode::Read ? "for reading" : "for update");
    Sandbox box;
    box.Write("busy", "x");
    int writer = open(box.Path("busy").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::error_code ec;
    EXPECT_FALSE(rt::Open(box.Path("busy"), mode, rt::Share::DenyWrite, ec));
    EXPECT_EQ(ec, std::errc::text_file_busy);
    close(writer);
    EXPECT_TRUE(rt::Open(box.Path("busy"), mode, rt::Share::DenyWrite, ec)) << ec.message();
  }
}

TEST(TextStreamTest, WriteErrorsAreReportedAtClose) {
  Sandbox box;
  std::error_code ec;
  rt::TextStream file = rt::Open(box.Path("full"), rt::Mode::CreateUpdate,
                                 rt::Share::DenyNone, ec);
  ASSERT_TRUE(file);
  host::calls.write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  rt::Write(*file, "data\n");
  std::error_code closed = rt::Close(std::move(file));
  host::calls = host::kRealCalls;
  EXPECT_EQ(closed, std::errc::no_space_on_device);
}

// A two-line file open for reading, and the host's read call to tamper with.
class ReadFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.Write("f", "a\r\nb\r\n");
    std::error_code ec;
    file = rt::Open(box.Path("f"), rt::Mode::Read, rt::Share::DenyNone, ec);
    ASSERT_TRUE(file) << ec.message();
  }
  void TearDown() override { host::calls = host::kRealCalls; }

  Sandbox box;
  rt::TextStream file;
};

TEST_F(ReadFaultTest, InterruptedReadsAreRetried) {
  static int interruptions;
  interruptions = 3;
  host::calls.read = [](int fd, void* buffer, size_t size) -> ssize_t {
    if (interruptions-- > 0) {
      errno = EINTR;
      return -1;
    }
    return host::kRealCalls.read(fd, buffer, size);
  };
  EXPECT_EQ(ReadAllLines(*file), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(rt::Failed(*file));
}

TEST_F(ReadFaultTest, AReadErrorIsNotTheEndOfTheFile) {
  host::calls.read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  std::string line;
  EXPECT_FALSE(rt::ReadLine(*file, line));
  EXPECT_TRUE(rt::Failed(*file));
  EXPECT_FALSE(rt::AtEnd(*file));
}

}  // namespace
