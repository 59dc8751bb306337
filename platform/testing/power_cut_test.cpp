#include "platform/testing/power_cut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace {

using host::calls;
using host::power::Found;

// What the states of `outcomes` hold, "missing" or a file's content.
std::vector<std::string> Contents(const host::power::Outcomes& outcomes) {
  std::vector<std::string> contents;
  for (const Found& found : outcomes.states) {
    contents.push_back(found.kind == Found::Kind::Missing ? "missing" : found.content);
  }
  return contents;
}

// What the model takes as durable is what the host flushed, whatever the
// table below it answers: a sweep's table answers every fsync at once. The
// host refuses an fsync of a descriptor opened O_PATH (as a lookup holds a
// directory), and such a call makes nothing durable.
TEST(PowerCutModel, AnFsyncTheHostRefusesMakesNothingDurable) {
  testing_support::Sandbox box;
  box.MakeDir("dir");
  calls.fsync = [](int) { return 0; };
  {
    host::power::Model model;
    const int dir = calls.open(box.Path("dir").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    ASSERT_GE(dir, 0);
    const int file = calls.openat(dir, "new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(calls.write(file, "x", 1), 1);
    ASSERT_EQ(calls.fsync(file), 0);
    errno = 0;
    EXPECT_EQ(calls.fsync(dir), -1);
    EXPECT_EQ(errno, EBADF);
    const std::string name = box.Path("dir/new");
    const std::vector<std::string> unflushed = Contents(model.AfterCut(name));
    EXPECT_NE(std::find(unflushed.begin(), unflushed.end(), "missing"), unflushed.end());
    // The directory opened for reading flushes.
    const int listing = calls.openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    ASSERT_GE(listing, 0);
    EXPECT_EQ(calls.fsync(listing), 0);
    EXPECT_EQ(Contents(model.AfterCut(name)), std::vector<std::string>{"x"});
    for (int fd : {listing, file, dir}) calls.close(fd);
  }
  calls = host::kRealCalls;
}

}  // namespace
