#include "driver/setup.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct PathCase {
  const char* dir;
  const char* settings;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.dir; }

class SettingsPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsPathTest, AppendsTheFileNameOnce) {
  EXPECT_EQ(SettingsPathFor(GetParam().dir), GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(
    Dirs, SettingsPathTest,
    ::testing::Values(PathCase{"C:\\APP", "C:\\APP\\VORDEX.INI"},
                      PathCase{"C:\\APP\\", "C:\\APP\\VORDEX.INI"},
                      PathCase{"C:", "C:\\VORDEX.INI"},
                      // Only the backslash counts as a separator here.
                      PathCase{"/opt/app/", "/opt/app/\\VORDEX.INI"},
                      PathCase{"app", "app\\VORDEX.INI"}));

}  // namespace
