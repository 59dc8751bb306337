// The program as a user runs it, in a sandbox with its own drive C, TMP and
// current directory, and boxes on the console.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "tests/support/sandbox.h"

namespace {

using testing_support::RunResult;
using testing_support::Sandbox;

constexpr char kInput[] =
    "; Settings\r\n"
    "[Preferences]\r\n"
    "DictPath=A:\\\r\n"
    "DocPath=A:\\DOCS\r\n"
    "MacroPath=A:\\MACROS\r\n"
    "Measurement=INCH\r\n"
    "[Page]\r\n"
    "Size=LETTER\r\n";

std::string Expected(const std::string& dir, const char* size = "Size=A4\r\n") {
  return "; Settings\r\n[Preferences]\r\nDictPath=" + dir + "\r\nDocPath=" + dir +
         "\r\nMacroPath=" + dir + "\r\nMeasurement=MM\r\n[Page]\r\n" + size;
}

std::string Repeat(const std::string& line, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += line;
  return all;
}

class SetupRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.MakeDir("c/APP");
    box.MakeDir("tmp");
    box.MakeDir("cwd");
    box.MakeDir("home");
  }

  RunResult RunWith(std::vector<std::string> args) {
    args.insert(args.begin(), VORDEX_BINARY);
    return testing_support::Run(
        args,
        {{"HOME", box.Path("home")},
         {"OS2_DRIVE_C", box.Path("c")},
         {"TMP", box.Path("tmp")},
         {"OS2_MESSAGEBOX", "console"},
         {"OS2_OBJECT_WP_TEMPS", ""},
         {"PATH", "/usr/bin:/bin"}},
        box.Path("cwd"));
  }
  RunResult Setup(const std::string& dir) { return RunWith({dir}); }

  // Nothing of a run may be left in the scratch directories.
  void ExpectNoLeftovers() {
    EXPECT_TRUE(box.List("tmp").empty());
    EXPECT_TRUE(box.List("cwd").empty());
  }

  Sandbox box;
};

TEST_F(SetupRunTest, AppliesTheFiveSettings) {
  box.Write("c/APP/VORDEX.INI", kInput);
  RunResult run = Setup("C:\\APP");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP"));
  ExpectNoLeftovers();
}

TEST_F(SetupRunTest, TrailingBackslashStaysInTheValues) {
  box.Write("c/APP/VORDEX.INI", kInput);
  EXPECT_EQ(Setup("C:\\APP\\").err, "");
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP\\"));
}

TEST_F(SetupRunTest, BareDriveAndLowerCaseNames) {
  box.Write("c/vordex.ini", kInput);
  EXPECT_EQ(Setup("c:").err, "");
  EXPECT_EQ(box.Read("c/vordex.ini"), Expected("c:"));
}

TEST_F(SetupRunTest, HostPathsWork) {
  box.Write("c/APP/VORDEX.INI", kInput);
  const std::string dir = box.Path("c/app");
  EXPECT_EQ(Setup(dir).err, "");
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected(dir));
}

TEST_F(SetupRunTest, MissingSizeFailsOnlyTheLastUpdate) {
  std::string input = kInput;
  input.replace(input.find("Size=LETTER"), 11, "Width=1");
  box.Write("c/APP/VORDEX.INI", input);
  RunResult run = Setup("C:\\APP");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "Error: Key not found.\n");
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP", "Width=1\r\n"));
  ExpectNoLeftovers();
}

TEST_F(SetupRunTest, MissingFileGivesFiveBoxes) {
  RunResult run = Setup("C:\\APP");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, Repeat("Error: File open failed.\n", 5));
  EXPECT_FALSE(box.Exists("c/APP/VORDEX.INI"));
  ExpectNoLeftovers();
}

TEST_F(SetupRunTest, ReadOnlyFileIsLeftAlone) {
  box.Write("c/APP/VORDEX.INI", kInput);
  ASSERT_EQ(chmod(box.Path("c/APP/VORDEX.INI").c_str(), 0444), 0);
  EXPECT_EQ(Setup("C:\\APP").err, Repeat("Error: File open failed.\n", 5));
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), kInput);
}

TEST_F(SetupRunTest, FileHeldOpenForWritingByAnotherProcess) {
  box.Write("c/APP/VORDEX.INI", kInput);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(box.Path("c/APP/VORDEX.INI").c_str(), O_WRONLY | O_APPEND);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(fd < 0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  RunResult run = Setup("C:\\APP");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(run.err, Repeat("Error: File open failed.\n", 5));
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), kInput);
}

TEST_F(SetupRunTest, ScratchFileGoesToTheCurrentDirectoryWithoutTmp) {
  box.Write("c/APP/VORDEX.INI", kInput);
  RunResult run = testing_support::Run(
      {VORDEX_BINARY, "C:\\APP"},
      {{"OS2_DRIVE_C", box.Path("c")}, {"OS2_MESSAGEBOX", "console"},
       {"OS2_OBJECT_WP_TEMPS", ""}},
      box.Path("cwd"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP"));
  ExpectNoLeftovers();
}

struct BadArgument {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const BadArgument& c, std::ostream* os) { *os << c.name; }

class BadArgumentTest : public SetupRunTest,
                        public ::testing::WithParamInterface<BadArgument> {};

TEST_P(BadArgumentTest, ChangesNothingAndSaysHowToCall) {
  box.Write("c/APP/VORDEX.INI", kInput);
  RunResult run = RunWith(GetParam().args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, std::string("Error: ") + GetParam().message +
                         " Usage: vordex-setup DIR\n");
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), kInput);
  ExpectNoLeftovers();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BadArgumentTest,
    ::testing::Values(
        BadArgument{"Missing", {}, "No installation directory was given."},
        BadArgument{"Empty", {""}, "No installation directory was given."},
        BadArgument{"LineFeed",
                    {"C:\\APP\n[Preferences]"},
                    "The installation directory must not contain a line break."},
        BadArgument{"CarriageReturn",
                    {"C:\\APP\r"},
                    "The installation directory must not contain a line break."}),
    [](const auto& info) { return info.param.name; });

TEST_F(SetupRunTest, FurtherArgumentsAreIgnored) {
  box.Write("c/APP/VORDEX.INI", kInput);
  RunResult run = RunWith({"C:\\APP", "C:\\OTHER", "--help"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP"));
}

TEST_F(SetupRunTest, LongInstallationDirectory) {
  std::string dir = "C:";
  std::string host = "c";
  for (int i = 0; i < 30; ++i) {
    dir += "\\" + std::string(20, char('a' + i % 26));
    host += "/" + std::string(20, char('a' + i % 26));
  }
  box.Write(host + "/VORDEX.INI", kInput);
  EXPECT_EQ(Setup(dir).err, "");
  EXPECT_EQ(box.Read(host + "/VORDEX.INI"), Expected(dir));
}

TEST_F(SetupRunTest, HelpAndVersionTouchNothing) {
  box.Write("c/APP/VORDEX.INI", kInput);
  RunResult help = RunWith({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: vordex-setup DIR"), std::string::npos);
  RunResult version = RunWith({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("vordex-setup ", 0), 0u);
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), kInput);
  ExpectNoLeftovers();
}

}  // namespace
