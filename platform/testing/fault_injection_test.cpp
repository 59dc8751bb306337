#include "platform/testing/fault_injection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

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
