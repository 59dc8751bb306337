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
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/tree.h"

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
  for (const char* option : {"--help", "-h"}) {
    RunResult help = RunWith({option});
    EXPECT_EQ(help.exitCode, 0) << option;
    EXPECT_NE(help.out.find("Usage: vordex-setup [OPTION]... DIR"), std::string::npos);
  }
  for (const char* option : {"--version", "-V"}) {
    RunResult version = RunWith({option, "C:\\APP"});
    EXPECT_EQ(version.exitCode, 0) << option;
    EXPECT_EQ(version.out.rfind("vordex-setup ", 0), 0u) << option;
  }
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), kInput);
  ExpectNoLeftovers();
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* box;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedArgumentsTest : public SetupRunTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

// An argument the program cannot take shows one box and touches nothing:
// neither the settings file nor the Templates folder, and no probe is left.
TEST_P(RefusedArgumentsTest, ShowOneBoxAndTouchNothing) {
  box.Write("c/APP/VORDEX.INI", kInput);
  box.Write("c/DESKTOP/TEMPLATE/VORDEX1.TPL", "template");
  const testing_support::Tree before = testing_support::Tree::Of(box.root());
  RunResult run = testing_support::Run(
      [&] {
        std::vector<std::string> argv = {VORDEX_BINARY};
        argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
        return argv;
      }(),
      {{"HOME", box.Path("home")},
       {"OS2_DRIVE_C", box.Path("c")},
       {"TMP", box.Path("tmp")},
       {"OS2_MESSAGEBOX", "console"},
       {"PATH", "/usr/bin:/bin"}},
      box.Path("cwd"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, std::string("Error: ") + GetParam().box + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing_support::Tree::Differences(before, testing_support::Tree::Of(box.root())),
            std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedArgumentsTest,
    ::testing::Values(
        RefusedCase{"UnknownLongOption", {"--dry", "C:\\APP"},
                    "Unknown option \"--dry\". Usage: vordex-setup DIR"},
        RefusedCase{"UnknownShortOption", {"-x", "C:\\APP"},
                    "Unknown option \"-x\". Usage: vordex-setup DIR"},
        RefusedCase{"OptionAfterTheDirectory", {"C:\\APP", "--bogus"},
                    "Unknown option \"--bogus\". Usage: vordex-setup DIR"},
        RefusedCase{"TwoDirectories", {"C:\\My", "APP"},
                    "Only one installation directory may be given. Usage: vordex-setup DIR"},
        RefusedCase{"OnlyOptions", {"--verbose"},
                    "No installation directory was given. Usage: vordex-setup DIR"},
        RefusedCase{"Nothing", {},
                    "No installation directory was given. Usage: vordex-setup DIR"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupRunTest, DashDashLetsADirectoryBeginWithADash) {
  box.Write("cwd/-app/VORDEX.INI", kInput);
  RunResult run = RunWith({"--", "-app"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(box.Read("cwd/-app/VORDEX.INI"), Expected("-app"));
}

// A dry run reads what a run would and changes no byte anywhere: not even
// the Ctrl-Z that opening the file for update removes.
TEST_F(SetupRunTest, ADryRunChangesNothing) {
  box.Write("c/APP/VORDEX.INI", std::string(kInput) + "\x1a");
  box.Write("c/DESKTOP/TEMPLATE/VORDEX1.TPL", "template");
  const testing_support::Tree before = testing_support::Tree::Of(box.root());
  for (const char* option : {"--dry-run", "-n"}) {
    RunResult run = testing_support::Run(
        {VORDEX_BINARY, option, "C:\\APP"},
        {{"HOME", box.Path("home")},
         {"OS2_DRIVE_C", box.Path("c")},
         {"OS2_OBJECT_WP_TEMPS", "C:\\DESKTOP\\TEMPLATE"},
         {"TMP", box.Path("tmp")},
         {"OS2_MESSAGEBOX", "console"},
         {"PATH", "/usr/bin:/bin"}},
        box.Path("cwd"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("[Page] Size: line 8 would be set to A4"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("would delete " + box.Path("c/DESKTOP/TEMPLATE/VORDEX1.TPL")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(testing_support::Tree::Differences(before, testing_support::Tree::Of(box.root())),
              std::vector<std::string>{});
  }
}

struct VerboseCase {
  const char* name;
  void (*arrange)(const Sandbox& box);
  std::vector<std::string> said;  // lines of the report, "@" for the sandbox
};

void PrintTo(const VerboseCase& c, std::ostream* os) { *os << c.name; }

class VerboseTest : public SetupRunTest,
                    public ::testing::WithParamInterface<VerboseCase> {};

// --verbose names the host paths, what was done, and why something was not.
TEST_P(VerboseTest, TellsPathsActionsAndCauses) {
  GetParam().arrange(box);
  int writer = -1;
  if (box.Exists("c/APP/held")) writer = open(box.Path("c/APP/VORDEX.INI").c_str(), O_WRONLY);
  RunResult run = RunWith({"--verbose", "C:\\APP"});
  if (writer >= 0) close(writer);
  EXPECT_EQ(run.exitCode, 1);
  for (std::string line : GetParam().said) {
    for (size_t at; (at = line.find('@')) != std::string::npos;) {
      line.replace(at, 1, box.root());
    }
    EXPECT_NE(run.out.find("vordex-setup: " + line + "\n"), std::string::npos)
        << "no line \"" << line << "\" in:\n" << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerboseTest,
    ::testing::Values(
        VerboseCase{"Updated",
                    [](const Sandbox& box) { box.Write("c/APP/VORDEX.INI", kInput); },
                    {"settings file C:\\APP\\VORDEX.INI: @/c/APP/VORDEX.INI",
                     "[Preferences] DictPath: line 3 set to C:\\APP",
                     "[Page] Size: line 8 set to A4",
                     "no folder <WP_TEMPS>: OS2_OBJECT_WP_TEMPS is set but empty"}},
        VerboseCase{"Missing",
                    [](const Sandbox&) {},
                    {"[Page] Size: not set: File open failed. (No such file or directory)"}},
        VerboseCase{"ReadOnly",
                    [](const Sandbox& box) {
                      box.Write("c/APP/VORDEX.INI", kInput);
                      chmod(box.Path("c/APP/VORDEX.INI").c_str(), 0444);
                    },
                    {"[Page] Size: not set: File open failed. (Permission denied)"}},
        VerboseCase{"HeldOpenForWriting",
                    [](const Sandbox& box) {
                      box.Write("c/APP/VORDEX.INI", kInput);
                      box.Write("c/APP/held", "");
                    },
                    {"[Page] Size: not set: File open failed. (held open for writing by "
                     "another program)"}},
        VerboseCase{"KeyMissing",
                    [](const Sandbox& box) {
                      box.Write("c/APP/VORDEX.INI", "[Preferences]\r\n[Page]\r\n");
                    },
                    {"[Page] Size: not set: Key not found. (no line \"Size=\" in [Page])"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the cleanup did, file by file, and what it kept and why.
TEST_F(SetupRunTest, VerboseTellsWhatTheCleanupDeletedAndKept) {
  box.Write("c/APP/VORDEX.INI", kInput);
  box.Write("c/DESKTOP/TEMPLATE/VORDEX1.TPL", "template");
  box.Write("c/DESKTOP/TEMPLATE/VORDEX2.TPL", "read-only");
  chmod(box.Path("c/DESKTOP/TEMPLATE/VORDEX2.TPL").c_str(), 0444);
  box.MakeDir("c/DESKTOP/TEMPLATE/VORDEX Samples");
  box.Symlink("nowhere", "c/DESKTOP/TEMPLATE/VORDEX.lnk");
  RunResult run = testing_support::Run(
      {VORDEX_BINARY, "-v", "C:\\APP"},
      {{"HOME", box.Path("home")},
       {"OS2_DRIVE_C", box.Path("c")},
       {"OS2_OBJECT_WP_TEMPS", "C:\\DESKTOP\\TEMPLATE"},
       {"TMP", box.Path("tmp")},
       {"OS2_MESSAGEBOX", "console"},
       {"PATH", "/usr/bin:/bin"}},
      box.Path("cwd"));
  const std::string dir = box.Path("c/DESKTOP/TEMPLATE");
  for (const std::string& line :
       {"folder <WP_TEMPS>: " + dir, "the probe's file is " + dir + "/QZ_-Quib.191",
        "deleted " + dir + "/VORDEX1.TPL", "kept " + dir + "/VORDEX2.TPL: read-only",
        "kept " + dir + "/VORDEX Samples: a directory",
        "kept " + dir +
            "/VORDEX.lnk: a system entry (a device, FIFO, socket or a link that points "
            "nowhere)"}) {
    EXPECT_NE(run.out.find("vordex-setup: " + line + "\n"), std::string::npos)
        << "no line \"" << line << "\" in:\n" << run.out;
  }
}

// The rewritten file keeps its owner, group and permission bits: as root
// for another user's file, and for one's own private or shared file.
TEST_F(SetupRunTest, TheSettingsFileKeepsItsOwnerGroupAndMode) {
  const bool root = geteuid() == 0;
  for (mode_t mode : {0600, 0640, 0664}) {
    SCOPED_TRACE(mode);
    box.Write("c/APP/VORDEX.INI", kInput);
    const std::string path = box.Path("c/APP/VORDEX.INI");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 4242, 4343), 0);
    }
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_EQ(Setup("C:\\APP").err, "");
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP"));
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}

}  // namespace
