#include "platform/host/host_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/path_map.h"

namespace {

// A path built step by step reads as the same steps joined at once, whatever
// the directory it starts from.
struct StepsCase {
  const char* start;
  std::vector<std::string> names;
};

class HostPathTest : public testing::TestWithParam<StepsCase> {};

TEST_P(HostPathTest, ReadsAsItsStepsJoined) {
  const StepsCase& c = GetParam();
  host::HostPath path(c.start);
  std::string joined = c.start;
  for (const std::string& name : c.names) {
    path = host::HostPath::In(path, name);
    joined = host::JoinHost(joined, name);
  }
  EXPECT_EQ(path.text(), joined);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, HostPathTest,
    testing::Values(StepsCase{"/", {"home", "user", "Templates"}},
                    StepsCase{"/srv/drive-c/", {"App"}},
                    StepsCase{".", {"app", "sub"}},
                    StepsCase{"", {"x"}},
                    StepsCase{"/srv", {"..", "link"}},
                    StepsCase{"/srv", {}}));

TEST(HostPathTest, ACopyKeepsItsTextWhenTheOriginalMovesOn) {
  host::HostPath dir("/srv");
  const host::HostPath copy = dir;
  dir = host::HostPath::In(dir, "next");
  EXPECT_EQ(copy.text(), "/srv");
  EXPECT_EQ(dir.text(), "/srv/next");
  EXPECT_EQ(host::HostPath::In(host::HostPath(), "x").text(), host::JoinHost("", "x"));
  EXPECT_EQ(host::HostPath().text(), "");
}

}  // namespace
