// How the platform layer behaves when the host fails it or interrupts it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/host/cleanup.h"
#include "platform/host/path_map.h"
#include "platform/host/resolve.h"
#include "platform/host/share.h"
#include "platform/runtime.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/map_path.h"
#include "tests/support/sandbox.h"

namespace {

using host::faults::Call;
using host::faults::Injector;
using testing_support::Sandbox;
using testing_support::ScopedEnv;

// Runs `body` in a child process and returns how that ended: "exit N" or the
// signal's name. A fault that kills a process then fails one test, not all.
std::string InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) std::exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return std::string("signal ") + sigabbrev_np(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// The deny-write test takes a read lease for a moment. A process that opens
// the file for writing in that moment makes the kernel send SIGIO, whose
// default action would end the run.
namespace lease_break {
std::string path;
pid_t writer = -1;

int SetLeaseWhileAWriterArrives(int fd, int type) {
  int rc = host::kRealCalls.setlease(fd, type);
  if (type != F_RDLCK || rc != 0) return rc;
  writer = fork();
  if (writer == 0) {
    int out = open(path.c_str(), O_WRONLY);  // waits for the lease to go
    _exit(out >= 0 ? 0 : 1);
  }
  // Until the kernel has begun breaking the lease (and sent its signal).
  for (int i = 0; i < 5000 && fcntl(fd, F_GETLEASE) == F_RDLCK; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return rc;
}
}  // namespace lease_break

TEST(HostFaults, AWriterArrivingDuringTheDenyWriteTestDoesNotEndTheRun) {
  Sandbox box;
  box.Write("file", "x");
  lease_break::path = box.Path("file");
  std::string ended = InChild([] {
    int fd = open(lease_break::path.c_str(), O_RDONLY);
    host::calls.setlease = lease_break::SetLeaseWhileAWriterArrives;
    bool busy = host::OpenForWritingElsewhere(fd);
    host::calls = host::kRealCalls;
    close(fd);
    int status = 0;
    waitpid(lease_break::writer, &status, 0);
    if (busy) return 2;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 3;
  });
  EXPECT_EQ(ended, "exit 0");
}

TEST(HostFaults, ALookupTheHostCannotAnswerFailsInsteadOfTakingACaseVariant) {
  Sandbox box;
  box.Write("APP/VORDEX.INI", "decoy");
  box.Write("app/VORDEX.INI", "real");
  // The exact name, and only that, cannot be looked up in its directory.
  host::calls.openat = [](int dirfd, const char* path, int flags, mode_t mode) {
    if (std::strcmp(path, "VORDEX.INI") == 0) {
      errno = EIO;
      return -1;
    }
    return host::kRealCalls.openat(dirfd, path, flags, mode);
  };
  host::ErrorOr<host::MappedPath> mapped = host::MapPath(box.Path("app/VORDEX.INI"));
  host::calls = host::kRealCalls;
  EXPECT_FALSE(mapped) << mapped->host;
  EXPECT_EQ(mapped.error(), std::errc::io_error);
}

TEST(HostFaults, AListingBrokenOffFailsTheLookup) {
  Sandbox box;
  box.Write("app/vordex.ini", "x");
  Injector faults;
  faults.FailEvery(Call::kGetDents64, EIO);
  host::ErrorOr<host::MappedPath> mapped = host::MapPath(box.Path("app/VORDEX.INI"));
  EXPECT_FALSE(mapped) << mapped->host;
}

TEST(HostFaults, ADirectoryThatCannotBeListedStillTakesNewNames) {
  Sandbox box;
  box.MakeDir("drop");
  chmod(box.Path("drop").c_str(), 0300);
  host::ErrorOr<host::MappedPath> mapped = host::MapPath(box.Path("drop/1a300000.CTN"));
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->state, host::Lookup::LastMissing);
}

// Creates a scratch file in `dir` the way an update does and returns its name.
bool CreateScratch(const std::string& dir) {
  ScopedEnv tmp("TMP", dir);
  std::error_code ec;
  rt::TextStream stream = rt::CreateTempFile(ec);
  if (!stream) return false;
  rt::Close(std::move(stream));
  return true;
}

TEST(HostFaults, AScratchFileThatCouldNotBeRemovedGoesWhenTheProcessEnds) {
  Sandbox box;
  box.MakeDir("tmp");
  const std::string dir = box.Path("tmp");
  std::string ended = InChild([&] {
    ScopedEnv tmp("TMP", dir);
    std::error_code ec;
    rt::TextStream stream = rt::CreateTempFile(ec);
    if (!stream) return 2;
    Injector faults;
    faults.FailEvery(Call::kUnlinkAt, EIO, 0, 1);
    return rt::Discard(std::move(stream)) ? 0 : 3;  // the removal must have failed
  });
  EXPECT_EQ(ended, "exit 0");
  EXPECT_TRUE(box.List("tmp").empty());
}

// A process forked after a scratch file was made inherits its tracking, but
// the file is its parent's: neither the child's exit nor a signal that ends
// the child removes it; the parent's own exit does.
TEST(HostFaults, AForkedChildLeavesItsParentsScratchFileAlone) {
  Sandbox box;
  box.MakeDir("tmp");
  const std::string dir = box.Path("tmp");
  std::string ended = InChild([&] {
    if (!CreateScratch(dir)) return 2;
    for (int signal : {0, SIGTERM}) {
      const pid_t child = fork();
      if (child == 0) {
        if (signal != 0) raise(signal);
        std::exit(0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      if (box.List("tmp").size() != 1) return signal == 0 ? 3 : 4;
    }
    return 0;
  });
  EXPECT_EQ(ended, "exit 0");
  EXPECT_TRUE(box.List("tmp").empty());
}

TEST(HostFaults, SigintAndSigtermRemoveTheScratchFileBeforeTheProcessEnds) {
  for (int signal : {SIGINT, SIGTERM}) {
    Sandbox box;
    box.MakeDir("tmp");
    const std::string dir = box.Path("tmp");
    std::string ended = InChild([&] {
      if (!CreateScratch(dir)) return 2;
      raise(signal);
      return 3;
    });
    EXPECT_EQ(ended, std::string("signal ") + sigabbrev_np(signal));
    EXPECT_TRUE(box.List("tmp").empty()) << sigabbrev_np(signal);
  }
}

}  // namespace

namespace {

bool SigintBlocked() {
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGINT) == 1;
}

// Holds nest: the signals stay held until the outermost ends, and only that
// one asks the host, once to hold and once to let go.
TEST(HostFaults, AHoldInsideAnotherKeepsTheSignalsHeldAndAsksTheHostForNothing) {
  static int asked;
  asked = 0;
  host::calls.sigprocmask = [](int how, const sigset_t* set, sigset_t* saved) {
    ++asked;
    return host::kRealCalls.sigprocmask(how, set, saved);
  };
  ASSERT_FALSE(SigintBlocked());
  {
    host::HoldSignals outer;
    {
      host::HoldSignals inner;
      EXPECT_TRUE(SigintBlocked());
    }
    EXPECT_TRUE(SigintBlocked());
  }
  EXPECT_FALSE(SigintBlocked());
  EXPECT_EQ(asked, 2);
  host::calls = host::kRealCalls;
}

}  // namespace
