// DosOpen, the existence test: what it opens is the file its lookup found.

#include <cstdio>

#include <gtest/gtest.h>

#include <string>

#include "platform/os2.h"
#include "platform/testing/host_behaviour.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedEnv;

// Another file renamed over the name between the lookup and the open: the
// file the lookup found is gone from that name, and the one now there was
// never looked up (its owner, its type) by the walk.
TEST(DosOpenTest, AFileRenamedOverTheNameAfterTheLookupIsNotOpened) {
  Sandbox box;
  ScopedEnv drive("OS2_DRIVE_C", box.root());
  box.Write("APP/VORDEX.INI", "found");
  box.Write("APP/other", "put in its place");
  host::behaviour::HostBehaviour host;
  host.BeforeOpening([](const std::string& dir, const std::string& name) {
    if (name != "VORDEX.INI") return false;
    EXPECT_EQ(std::rename((dir + "/other").c_str(), (dir + "/VORDEX.INI").c_str()), 0);
    return true;
  });
  HFILE file = 0;
  ULONG action = 0;
  EXPECT_EQ(DosOpen("C:\\APP\\VORDEX.INI", &file, &action, 0, FILE_NORMAL,
                    OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr),
            ERROR_OPEN_FAILED);
  EXPECT_EQ(box.Read("APP/VORDEX.INI"), "put in its place");  // the race took place
}

}  // namespace
