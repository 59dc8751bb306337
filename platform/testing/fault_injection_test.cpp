#include "platform/testing/fault_injection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using host::calls;
using host::faults::Call;
using host::faults::Injector;

int OpenNull() { return calls.open("/dev/null", O_RDONLY, 0); }

TEST(FaultInjection, FailsExactlyTheNthCallWithItsErrno) {
  Injector faults;
  faults.FailNth(1, EIO);
  int first = OpenNull();
  errno = 0;
  int second = OpenNull();
  int failedWith = errno;
  int third = OpenNull();
  EXPECT_GE(first, 0);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(failedWith, EIO);
  EXPECT_GE(third, 0);
  calls.close(first);
  calls.close(third);
  EXPECT_EQ(faults.count(), 5);
  EXPECT_EQ(faults.injected(), 1);
  ASSERT_EQ(faults.report().size(), 1u);
  EXPECT_EQ(faults.report()[0], "call 1 (open): EIO");
  EXPECT_EQ(faults.log()[3], Call::kClose);
}

TEST(FaultInjection, FailsEveryCallOfOneKindFromAPointOnAtMostSoOften) {
  Injector faults;
  faults.FailEvery(Call::kFstatAt, EINTR, 1, 2);
  struct stat st;
  EXPECT_EQ(calls.fstatat(AT_FDCWD, "/", &st, 0), 0);
  EXPECT_EQ(calls.fstatat(AT_FDCWD, "/", &st, 0), -1);
  EXPECT_EQ(calls.fstat(0, &st), 0) << "another kind is not touched";
  EXPECT_EQ(calls.fstatat(AT_FDCWD, "/", &st, 0), -1);
  EXPECT_EQ(calls.fstatat(AT_FDCWD, "/", &st, 0), 0) << "the limit is used up";
  EXPECT_EQ(faults.injected(), 2);
}

// The calls of the kind are counted among themselves: the calls of other
// kinds between them do not move the point where the failures begin.
TEST(FaultInjection, FailsEveryCallOfOneKindAfterTheFirstFewOfIt) {
  Injector faults;
  faults.FailEveryAfter(Call::kFstatAt, 2, EIO);
  struct stat st;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(calls.fstat(0, &st), 0);
  EXPECT_EQ(calls.fstatat(AT_FDCWD, "/", &st, 0), 0);
  EXPECT_EQ(calls.fstat(0, &st), 0);
  EXPECT_EQ(calls.fstatat(AT_FDCWD, "/", &st, 0), 0);
  errno = 0;
  EXPECT_EQ(calls.fstatat(AT_FDCWD, "/", &st, 0), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(calls.fstatat(AT_FDCWD, "/", &st, 0), -1);
  EXPECT_EQ(calls.fstat(0, &st), 0);
  EXPECT_EQ(faults.failedCalls(), (std::vector<long>{6, 7}));
}

// A hook runs before its call reaches the host, so what it changes is what
// the call meets; it learns which call of the kind comes.
TEST(FaultInjection, RunsAHookBeforeEachCallOfItsKind) {
  Injector faults;
  std::vector<long> seen;
  std::string name = "/nonexistent-before-hook";
  faults.BeforeEach(Call::kFstatAt, [&](long nth) {
    seen.push_back(nth);
    if (nth == 1) name = "/";
  });
  struct stat st;
  EXPECT_EQ(calls.fstatat(AT_FDCWD, name.c_str(), &st, 0), -1);
  EXPECT_EQ(calls.fstat(0, &st), 0);
  EXPECT_EQ(calls.fstatat(AT_FDCWD, "/", &st, 0), 0);
  EXPECT_EQ(seen, (std::vector<long>{0, 1}));
}

// Only a flush the host made is recorded, with the file it flushed.
TEST(FaultInjection, RecordsTheFlushesTheHostMade) {
  Injector faults;
  const int dir = calls.open("/tmp", O_RDONLY | O_DIRECTORY, 0);
  const int path = calls.open("/tmp", O_PATH, 0);
  ASSERT_GE(dir, 0);
  ASSERT_GE(path, 0);
  EXPECT_EQ(calls.fsync(path), -1);
  EXPECT_EQ(calls.fsync(dir), 0);
  struct stat st;
  ASSERT_EQ(stat("/tmp", &st), 0);
  ASSERT_EQ(faults.flushes().size(), 1u);
  EXPECT_EQ(faults.flushes()[0].call, 3);
  EXPECT_EQ(faults.flushes()[0].inode, st.st_ino);
  EXPECT_EQ(faults.flushes()[0].device, st.st_dev);
  calls.close(dir);
  calls.close(path);
}

TEST(FaultInjection, AFailedCloseStillReleasesTheDescriptor) {
  Injector faults;
  int fd = OpenNull();
  ASSERT_GE(fd, 0);
  faults.FailEvery(Call::kClose, EIO);
  EXPECT_EQ(calls.close(fd), -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(FaultInjection, PutsTheTableBackWhenItGoes) {
  {
    Injector faults;
    EXPECT_NE(calls.open, host::kRealCalls.open);
  }
  EXPECT_EQ(calls.open, host::kRealCalls.open);
  EXPECT_EQ(calls.getdents64, host::kRealCalls.getdents64);
}

}  // namespace
