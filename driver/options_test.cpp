#include "driver/options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Action = CommandLine::Action;

struct OptionsCase {
  const char* name;
  std::vector<const char*> args;  // after the program's name
  Action action;
  const char* dir;  // "" for none
  bool verbose;
  bool dryRun;
  const char* problem;  // "" for none
  std::vector<std::string> ignored = {};
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLineTest, ReadsOptionsAndTheDirectory) {
  const OptionsCase& c = GetParam();
  std::vector<const char*> argv = {"vordex-setup"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const CommandLine line = ParseCommandLine(int(argv.size()), argv.data());
  EXPECT_EQ(line.action, c.action);
  EXPECT_EQ(std::string(line.dir ? line.dir : ""), c.dir);
  EXPECT_EQ(line.problem, c.problem);
  if (c.action == Action::kRun) {
    EXPECT_EQ(std::vector<std::string>(line.ignored.begin(), line.ignored.end()), c.ignored);
    EXPECT_EQ(line.verbose, c.verbose);
    EXPECT_EQ(line.dryRun, c.dryRun);
  }
}


INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(
        OptionsCase{"Directory", {"C:\\APP"}, Action::kRun, "C:\\APP", false, false, ""},
        OptionsCase{"Nothing", {}, Action::kRefuse, "", false, false,
                    "No installation directory was given. Usage: vordex-setup DIR"},
        OptionsCase{"OnlyOptions", {"-v", "--"}, Action::kRefuse, "", false, false,
                    "No installation directory was given. Usage: vordex-setup DIR"},
        OptionsCase{"AnEmptyDirectory", {"", "d"}, Action::kRefuse, "", false, false,
                    "No installation directory was given. Usage: vordex-setup DIR"},
        OptionsCase{"ALineBreakInTheDirectory", {"C:\\A\nB"}, Action::kRefuse, "", false,
                    false,
                    "The installation directory must not contain a line break. Usage: "
                    "vordex-setup DIR"},
        OptionsCase{"ACarriageReturnInTheDirectory", {"C:\\A\r"}, Action::kRefuse, "",
                    false, false,
                    "The installation directory must not contain a line break. Usage: "
                    "vordex-setup DIR"},
        OptionsCase{"Verbose", {"-v", "/opt/app"}, Action::kRun, "/opt/app", true, false, ""},
        OptionsCase{"DryRunAfterTheDirectory", {"/opt/app", "--dry-run"}, Action::kRun,
                    "/opt/app", false, true, ""},
        OptionsCase{"GroupedShortOptions", {"-nv", "d"}, Action::kRun, "d", true, true, ""},
        OptionsCase{"LongForms", {"--verbose", "--dry-run", "d"}, Action::kRun, "d", true,
                    true, ""},
        OptionsCase{"DashDashEndsTheOptions", {"--", "-dir"}, Action::kRun, "-dir", false,
                    false, ""},
        OptionsCase{"DashDashTwiceNamesADirectory", {"--", "--"}, Action::kRun, "--", false,
                    false, ""},
        OptionsCase{"Help", {"-h"}, Action::kHelp, "", false, false, ""},
        OptionsCase{"HelpAfterADirectory", {"d", "--help"}, Action::kHelp, "d", false, false,
                    ""},
        OptionsCase{"Version", {"-V"}, Action::kVersion, "", false, false, ""},
        OptionsCase{"LongVersion", {"--version", "d", "e"}, Action::kVersion, "", false, false,
                    ""},
        OptionsCase{"UnknownLongOption", {"--dry", "d"}, Action::kRefuse, "", false, false,
                    "Unknown option \"--dry\". Usage: vordex-setup DIR"},
        OptionsCase{"UnknownShortOption", {"-vx", "d"}, Action::kRefuse, "", false, false,
                    "Unknown option \"-vx\". Usage: vordex-setup DIR"},
        OptionsCase{"ALoneDash", {"-"}, Action::kRefuse, "", false, false,
                    "Unknown option \"-\". Usage: vordex-setup DIR"},
        OptionsCase{"UnknownBeforeHelp", {"-x", "--help"}, Action::kRefuse, "", false, false,
                    "Unknown option \"-x\". Usage: vordex-setup DIR"},
        OptionsCase{"OperandsAfterTheFirstAreIgnored", {"/opt/my", "app", "-v"},
                    Action::kRun, "/opt/my", true, false, "", {"app"}},
        OptionsCase{"OperandsAfterDashDashAreIgnored", {"--", "a", "-b", "--"},
                    Action::kRun, "a", false, false, "", {"-b", "--"}},
        OptionsCase{"AnUnknownOptionAfterIgnoredOperands", {"a", "b", "--bogus"},
                    Action::kRefuse, "", false, false,
                    "Unknown option \"--bogus\". Usage: vordex-setup DIR"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
