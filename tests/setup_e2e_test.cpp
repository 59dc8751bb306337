// The program as a user runs it, in a sandbox with its own drive C, TMP and
// current directory, and boxes on the console.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "tests/support/file_metadata.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/tree.h"

namespace {

using testing_support::Boxes;
using testing_support::BoxesShown;
using testing_support::RunResult;
using testing_support::Sandbox;
using Lines = std::vector<std::string>;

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

class SetupRunTest : public ::testing::Test {
 protected:
  void SetUp() override { box.MakeDir("c/APP"); }

  // Runs the program with `args`, without a Templates folder unless
  // `templates` names one (OS2_OBJECT_WP_TEMPS).
  RunResult RunWith(std::vector<std::string> args, const char* templates = "") {
    args.insert(args.begin(), VORDEX_BINARY);
    testing_support::Environment env = box.Env();
    if (templates != nullptr) env["OS2_OBJECT_WP_TEMPS"] = templates;
    return box.Run(args, env);
  }
  RunResult Setup(const std::string& dir) { return RunWith({dir}); }

  // Nothing of a run may be left in the scratch directories; the current
  // directory holds `cwd` and nothing more.
  void ExpectNoLeftovers(const Lines& cwd = {}) {
    EXPECT_EQ(box.List("tmp"), Lines{});
    EXPECT_EQ(box.List("cwd"), cwd);
  }

  // `text` with every "@" replaced by the sandbox's root.
  std::string InBox(std::string text) const {
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      text.replace(at, 1, box.root());
    }
    return text;
  }

  testing_support::ProgramSandbox box;
};

// An installation directory as given, the settings file it names, and the
// value the three paths take: exactly the directory as given.
struct InstallDir {
  const char* name;
  std::string file;               // in the sandbox
  std::vector<std::string> args;  // "@" for the sandbox's root
  std::string value;
};

void PrintTo(const InstallDir& c, std::ostream* os) { *os << c.name; }

class InstallDirTest : public SetupRunTest,
                       public ::testing::WithParamInterface<InstallDir> {};

TEST_P(InstallDirTest, AppliesTheFiveSettings) {
  const InstallDir& c = GetParam();
  box.Write(c.file, kInput);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(InBox(arg));
  const Lines cwd = box.List("cwd");
  RunResult run = RunWith(args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(box.Read(c.file), Expected(InBox(c.value)));
  ExpectNoLeftovers(cwd);
}

// Thirty levels of twenty letters: longer than any OS/2 path buffer.
InstallDir LongInstallationDirectory() {
  InstallDir c{"LongInstallationDirectory", "c", {}, "C:"};
  for (int i = 0; i < 30; ++i) {
    c.value += "\\" + std::string(20, char('a' + i % 26));
    c.file += "/" + std::string(20, char('a' + i % 26));
  }
  c.file += "/VORDEX.INI";
  c.args = {c.value};
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Directories, InstallDirTest,
    ::testing::Values(
        InstallDir{"DrivePath", "c/APP/VORDEX.INI", {"C:\\APP"}, "C:\\APP"},
        InstallDir{"TrailingBackslashStaysInTheValues", "c/APP/VORDEX.INI",
                   {"C:\\APP\\"}, "C:\\APP\\"},
        InstallDir{"BareDriveAndLowerCaseNames", "c/vordex.ini", {"c:"}, "c:"},
        InstallDir{"HostPath", "c/APP/VORDEX.INI", {"@/c/app"}, "@/c/app"},
        InstallDir{"DashDashLetsADirectoryBeginWithADash", "cwd/-app/VORDEX.INI",
                   {"--", "-app"}, "-app"},
        LongInstallationDirectory()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupRunTest, MissingSizeFailsOnlyTheLastUpdate) {
  std::string input = kInput;
  input.replace(input.find("Size=LETTER"), 11, "Width=1");
  box.Write("c/APP/VORDEX.INI", input);
  RunResult run = Setup("C:\\APP");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(BoxesShown(run.err), Boxes("Key not found."));
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP", "Width=1\r\n"));
  ExpectNoLeftovers();
}

// A settings file that cannot be updated at all: each of the five updates
// shows its box, and the file stays as it was (or missing).
struct NotOpened {
  const char* name;
  mode_t mode;      // of the settings file; 0: there is none
  bool heldOpen;    // open for writing by another process during the run
};

void PrintTo(const NotOpened& c, std::ostream* os) { *os << c.name; }

class NotOpenedTest : public SetupRunTest,
                      public ::testing::WithParamInterface<NotOpened> {};

TEST_P(NotOpenedTest, FiveBoxesAndTheFileAsItWas) {
  const NotOpened& c = GetParam();
  const std::string path = box.Path("c/APP/VORDEX.INI");
  if (c.mode != 0) {
    box.Write("c/APP/VORDEX.INI", kInput);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  }
  const int writer = c.heldOpen ? open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1;
  RunResult run = Setup("C:\\APP");
  if (writer >= 0) close(writer);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(BoxesShown(run.err), Boxes("File open failed.", 5));
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), c.mode != 0 ? kInput : "<missing>");
  ExpectNoLeftovers();
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotOpenedTest,
    ::testing::Values(NotOpened{"Missing", 0, false},
                      NotOpened{"ReadOnly", 0444, false},
                      NotOpened{"HeldOpenForWritingByAnotherProcess", 0644, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupRunTest, ScratchFileGoesToTheCurrentDirectoryWithoutTmp) {
  box.Write("c/APP/VORDEX.INI", kInput);
  testing_support::Environment env = box.Env();
  env.erase("TMP");
  env.erase("HOME");
  env["OS2_OBJECT_WP_TEMPS"] = "";
  RunResult run = box.Run({VORDEX_BINARY, "C:\\APP"}, env);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP"));
  ExpectNoLeftovers();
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

// An argument the program cannot take shows one box that says how to call
// it and touches nothing: neither the settings file nor the Templates
// folder, and no probe is left.
TEST_P(RefusedArgumentsTest, ShowOneBoxAndTouchNothing) {
  box.Write("c/APP/VORDEX.INI", kInput);
  box.Write("c/DESKTOP/TEMPLATE/VORDEX1.TPL", "template");
  const testing_support::Tree before = testing_support::Tree::Of(box.root());
  RunResult run = RunWith(GetParam().args, nullptr);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(BoxesShown(run.err),
            Boxes(std::string(GetParam().box) + " Usage: vordex-setup DIR"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing_support::Tree::Differences(before, testing_support::Tree::Of(box.root())),
            std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedArgumentsTest,
    ::testing::Values(
        RefusedCase{"Nothing", {}, "No installation directory was given."},
        RefusedCase{"Empty", {""}, "No installation directory was given."},
        RefusedCase{"OnlyOptions", {"--verbose"}, "No installation directory was given."},
        RefusedCase{"OnlyTheEndOfOptions", {"--"}, "No installation directory was given."},
        RefusedCase{"LineFeed",
                    {"C:\\APP\n[Preferences]"},
                    "The installation directory must not contain a line break."},
        RefusedCase{"CarriageReturn",
                    {"C:\\APP\r"},
                    "The installation directory must not contain a line break."},
        RefusedCase{"UnknownLongOption", {"--dry", "C:\\APP"},
                    "Unknown option \"--dry\"."},
        RefusedCase{"UnknownShortOption", {"-x", "C:\\APP"}, "Unknown option \"-x\"."},
        RefusedCase{"OptionAfterTheDirectory", {"C:\\APP", "--bogus"},
                    "Unknown option \"--bogus\"."},
        RefusedCase{"UnknownOptionAfterAnIgnoredOperand", {"C:\\APP", "more", "-x"},
                    "Unknown option \"-x\"."}),
    [](const auto& info) { return std::string(info.param.name); });

// Operands after the first are ignored, as installer scripts may pass more:
// the run sets up the first one alone, and --verbose names each ignored one.
TEST_F(SetupRunTest, OperandsAfterTheFirstAreIgnoredAndNamed) {
  box.Write("c/APP/VORDEX.INI", kInput);
  RunResult quiet = RunWith({"C:\\APP", "C:\\OTHER"});
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP"));

  box.Write("c/APP/VORDEX.INI", kInput);
  RunResult told = RunWith({"C:\\APP", "Files", "--verbose", "--", "-x"});
  EXPECT_EQ(told.err, "");
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP"));
  for (const char* operand : {"Files", "-x"}) {
    const std::string line = std::string("vordex-setup: ignored operand \"") + operand +
                             "\": only the first one names the installation directory\n";
    EXPECT_NE(told.out.find(line), std::string::npos) << told.out;
  }
}

// A dry run reads what a run would and changes no byte anywhere: not even
// the Ctrl-Z that opening the file for update removes.
TEST_F(SetupRunTest, ADryRunChangesNothing) {
  box.Write("c/APP/VORDEX.INI", std::string(kInput) + "\x1a");
  box.Write("c/DESKTOP/TEMPLATE/VORDEX1.TPL", "template");
  const testing_support::Tree before = testing_support::Tree::Of(box.root());
  for (const char* option : {"--dry-run", "-n"}) {
    RunResult run = RunWith({option, "C:\\APP"}, "C:\\DESKTOP\\TEMPLATE");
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
  for (const std::string& said : GetParam().said) {
    const std::string line = InBox(said);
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
        VerboseCase{"HardLinked",
                    [](const Sandbox& box) {
                      box.Write("c/APP/VORDEX.INI", kInput);
                      ASSERT_EQ(link(box.Path("c/APP/VORDEX.INI").c_str(),
                                     box.Path("c/VORDEX.BAK").c_str()),
                                0);
                    },
                    {"@/c/APP/VORDEX.INI had another name (a hard link): it keeps the old "
                     "content; only this name has the new"}},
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
  RunResult run = RunWith({"-v", "C:\\APP"}, "C:\\DESKTOP\\TEMPLATE");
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

// A shared file stays shared as it was: its ACL's named user keeps access,
// the owning group gains none, and its user attributes stay.
TEST_F(SetupRunTest, TheSettingsFileKeepsItsAclAndAttributes) {
  if (!testing_support::KeepsAclsAndAttributes(box.Path("c/APP"))) {
    GTEST_SKIP() << "the sandbox's file system keeps no ACLs or user attributes";
  }
  constexpr char kAcl[] = "u::rw-,u:4242:rw-,g::---,m::rw-,o::---";
  box.Write("c/APP/VORDEX.INI", kInput);
  const std::string path = box.Path("c/APP/VORDEX.INI");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(testing_support::SetAccessList(path, kAcl));
  ASSERT_TRUE(testing_support::SetAttribute(path, "user.origin", "installer"));
  EXPECT_EQ(Setup("C:\\APP").err, "");
  EXPECT_EQ(box.Read("c/APP/VORDEX.INI"), Expected("C:\\APP"));
  EXPECT_EQ(testing_support::AccessListOf(path), kAcl);
  EXPECT_EQ(testing_support::AttributesOf(path),
            (testing_support::Attributes{{"user.origin", "installer"}}));
}

}  // namespace
