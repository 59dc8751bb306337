#include "platform/testing/power_cut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tests/support/sandbox.h"

namespace {

using host::calls;
using host::power::Found;

bool MayShow(const host::power::Outcomes& outcomes, const Found& found) {
  return std::find(outcomes.states.begin(), outcomes.states.end(), found) !=
         outcomes.states.end();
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
    EXPECT_TRUE(MayShow(model.AfterCut(name), Found{Found::Kind::Missing, ""}));
    // The directory opened for reading flushes.
    const int listing = calls.openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    ASSERT_GE(listing, 0);
    EXPECT_EQ(calls.fsync(listing), 0);
    EXPECT_EQ(model.AfterCut(name).states,
              (std::vector<Found>{Found{Found::Kind::File, "x"}}));
    for (int fd : {listing, file, dir}) calls.close(fd);
  }
  calls = host::kRealCalls;
}

}  // namespace
