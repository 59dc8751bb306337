// The Templates folder cleanup as a run of the program shows it: where the
// folder lies, what is deleted there and what is never touched.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_sandbox.h"

namespace {

using testing_support::RunResult;
using testing_support::Sandbox;
using Names = std::vector<std::string>;

constexpr char kSettings[] =
    "[Preferences]\r\nDictPath=A:\\\r\nDocPath=A:\\\r\nMacroPath=A:\\\r\n"
    "Measurement=INCH\r\n[Page]\r\nSize=LETTER\r\n";
constexpr char kProbe[] = "QZ_-Quib.191";

// Templates of the application and of others, as a folder holds them.
const Names kVordexFiles = {"VORDEX.DOT", "Vordex", "vordex-letter.tpl"};
const Names kOtherFiles = {"Invoice.ott", "notes.txt", "myVORDEX.dot"};

class CleanupRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.MakeDir("d");
    box.Write("c/APP/VORDEX.INI", kSettings);
  }

  // Runs `vordex-setup C:\APP` with the Templates folder at `folder`, the
  // value of OS2_OBJECT_WP_TEMPS (nullptr: unset).
  RunResult Setup(const char* folder) {
    testing_support::Environment env = box.Env();
    env["OS2_DRIVE_D"] = box.Path("d");
    if (folder != nullptr) env["OS2_OBJECT_WP_TEMPS"] = folder;
    return box.Run({VORDEX_BINARY, "C:\\APP"}, env);
  }

  void Fill(const std::string& dir, const Names& names) {
    for (const std::string& name : names) box.Write(dir + "/" + name, "template");
  }
  void FillTemplates(const std::string& dir) {
    Fill(dir, kVordexFiles);
    Fill(dir, kOtherFiles);
  }
  static Names Sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
  }
  static Names AllFiles() {
    Names all = kVordexFiles;
    all.insert(all.end(), kOtherFiles.begin(), kOtherFiles.end());
    return Sorted(all);
  }

  // The run went through: the settings were set, nothing was said and the
  // settings file, a VORDEX file outside the folder, is still there.
  void ExpectSettingsDone(const RunResult& run) {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(box.Read("c/APP/VORDEX.INI").find("Size=A4"), std::string::npos);
    EXPECT_TRUE(box.List("tmp").empty());
    EXPECT_TRUE(box.List("cwd").empty());
  }

  testing_support::ProgramSandbox box;
};

TEST_F(CleanupRunTest, FolderAtTheUsualPlace) {
  FillTemplates("c/Desktop/Template");
  RunResult run = Setup("C:\\DESKTOP\\TEMPLATE");
  ExpectSettingsDone(run);
  EXPECT_EQ(box.List("c/Desktop/Template"), Sorted(kOtherFiles));
}

TEST_F(CleanupRunTest, FolderThreeLevelsDownIsFoundByTheSearch) {
  FillTemplates("c/OS2/DESKTOP/TEMPLATES");
  Fill("c/OS2", kVordexFiles);  // on the way, but not the folder
  RunResult run = Setup("C:\\OS2\\DESKTOP\\TEMPLATES");
  ExpectSettingsDone(run);
  EXPECT_EQ(box.List("c/OS2/DESKTOP/TEMPLATES"), Sorted(kOtherFiles));
  EXPECT_EQ(box.List("c/OS2"), Sorted(Names{"DESKTOP", "VORDEX.DOT", "Vordex",
                                            "vordex-letter.tpl"}));
}

struct OutOfReach {
  const char* name;
  const char* folder;  // OS2_OBJECT_WP_TEMPS
  const char* dir;     // its host directory in the sandbox
};

void PrintTo(const OutOfReach& c, std::ostream* os) { *os << c.name; }

class OutOfReachTest : public CleanupRunTest,
                       public ::testing::WithParamInterface<OutOfReach> {};

TEST_P(OutOfReachTest, NothingDeletedAndTheProbeStillDestroyed) {
  FillTemplates(GetParam().dir);
  RunResult run = Setup(GetParam().folder);
  ExpectSettingsDone(run);
  EXPECT_EQ(box.List(GetParam().dir), AllFiles());  // no probe left either
}

INSTANTIATE_TEST_SUITE_P(
    Folders, OutOfReachTest,
    ::testing::Values(OutOfReach{"FourLevelsDown", "C:\\A\\B\\C\\TEMPLATES",
                                 "c/A/B/C/TEMPLATES"},
                      OutOfReach{"OtherDrive", "D:\\TEMPLATES", "d/TEMPLATES"}),
    [](const auto& info) { return info.param.name; });

// What the usual place holds when the probe is not there: a missing
// directory on the way, or the directory without the file. Either way the
// search of the drive finds the folder.
struct UsualPlace {
  const char* name;
  const char* made;  // what of C:\DESKTOP\TEMPLATE is there, "" for nothing
};

void PrintTo(const UsualPlace& c, std::ostream* os) { *os << c.name; }

class UsualPlaceTest : public CleanupRunTest,
                       public ::testing::WithParamInterface<UsualPlace> {};

TEST_P(UsualPlaceTest, WithoutTheProbeTheSearchFindsTheFolder) {
  if (*GetParam().made != '\0') box.MakeDir(GetParam().made);
  FillTemplates("c/OS2/TEMPLATES");
  RunResult run = Setup("C:\\OS2\\TEMPLATES");
  ExpectSettingsDone(run);
  EXPECT_EQ(box.List("c/OS2/TEMPLATES"), Sorted(kOtherFiles));
}

INSTANTIATE_TEST_SUITE_P(
    Places, UsualPlaceTest,
    ::testing::Values(UsualPlace{"NoDesktop", ""},
                      UsualPlace{"NoTemplateDirectory", "c/DESKTOP"},
                      UsualPlace{"NoProbeFile", "c/DESKTOP/TEMPLATE"}),
    [](const auto& info) { return std::string(info.param.name); });

// A probe file left behind in the folder is replaced by the new object's,
// which goes with the object.
TEST_F(CleanupRunTest, AStaleProbeInTheFolderIsReplaced) {
  FillTemplates("c/OS2/TEMPLATES");
  box.Write(std::string("c/OS2/TEMPLATES/") + kProbe, "stale");
  RunResult run = Setup("C:\\OS2\\TEMPLATES");
  ExpectSettingsDone(run);
  EXPECT_EQ(box.List("c/OS2/TEMPLATES"), Sorted(kOtherFiles));
}

// The search does not enter a kernel file system on drive C: through
// /proc/<pid>/cwd it would reach the program's current directory, here the
// Templates folder, four levels down.
TEST_F(CleanupRunTest, AKernelFileSystemOnDriveCIsNotSearched) {
  struct stat proc;
  if (stat("/proc/self/cwd", &proc) != 0) GTEST_SKIP() << "no /proc here";
  box.Symlink("/proc", "c/proc");
  FillTemplates("folder");
  testing_support::Environment env = box.Env();
  env["OS2_OBJECT_WP_TEMPS"] = box.Path("folder");
  RunResult run = testing_support::Run({VORDEX_BINARY, "C:\\APP"}, env, box.Path("folder"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(box.List("folder"), AllFiles());
}

TEST_F(CleanupRunTest, NoTemplatesFolderNothingIsDone) {
  FillTemplates("c/DESKTOP/TEMPLATE");
  box.Write(std::string("c/DESKTOP/TEMPLATE/") + kProbe, "stray");
  FillTemplates("home/Templates");
  RunResult run = Setup("");
  ExpectSettingsDone(run);
  Names withProbe = AllFiles();
  withProbe.push_back(kProbe);
  EXPECT_EQ(box.List("c/DESKTOP/TEMPLATE"), Sorted(withProbe));
  EXPECT_EQ(box.List("home/Templates"), AllFiles());
}

TEST_F(CleanupRunTest, OnlyNormalWritableFilesAreDeleted) {
  const std::string dir = "c/DESKTOP/TEMPLATE/";
  box.Write(dir + "VORDEX.DOT", "x");
  box.Write(dir + "VORDEX Samples/letter.tpl", "x");  // a subdirectory
  box.Write(dir + ".VORDEX.hidden", "x");
  // Read-only is the owner's write bit clear, whatever the other bits say.
  for (const auto& [name, mode] : {std::pair{"VORDEX.RO", 0444}, {"VORDEX.GW", 0464},
                                   {"VORDEX.OW", 0446}}) {
    box.Write(dir + name, "x");
    ASSERT_EQ(chmod(box.Path(dir + name).c_str(), mode), 0);
  }
  ASSERT_EQ(mkfifo(box.Path(dir + "VORDEX.FIFO").c_str(), 0644), 0);
  box.MakeSocket(dir + "VORDEX.SCK");
  box.Symlink("/dev/null", dir + "VORDEX.NUL");
  box.Symlink("nowhere", dir + "VORDEX.DANGLING");
  box.Write("kept/target.tpl", "target");
  box.Symlink(box.Path("kept/target.tpl"), dir + "VORDEX.LNK");
  // A name with backslashes would name a file two levels up.
  box.Write(dir + "VORDEX\\..\\..\\precious.txt", "x");
  box.Write("c/precious.txt", "precious");
  box.Write("c/DESKTOP/precious.txt", "precious");

  RunResult run = Setup("C:\\DESKTOP\\TEMPLATE");
  ExpectSettingsDone(run);
  EXPECT_EQ(box.List(dir),
            Sorted(Names{".VORDEX.hidden", "VORDEX Samples", "VORDEX.DANGLING",
                         "VORDEX.FIFO", "VORDEX.GW", "VORDEX.NUL", "VORDEX.OW",
                         "VORDEX.RO", "VORDEX.SCK", "VORDEX\\..\\..\\precious.txt"}));
  EXPECT_EQ(box.List(dir + "VORDEX Samples"), Names{"letter.tpl"});
  EXPECT_EQ(box.Read("kept/target.tpl"), "target");  // the link went, not it
  EXPECT_EQ(box.Read("c/precious.txt"), "precious");
  EXPECT_EQ(box.Read("c/DESKTOP/precious.txt"), "precious");
}

TEST_F(CleanupRunTest, StrayProbeAtTheUsualPlaceDecidesTheDirectory) {
  FillTemplates("c/OS2/DESKTOP/TEMPLATES");
  FillTemplates("c/DESKTOP/TEMPLATE");
  box.Write(std::string("c/DESKTOP/TEMPLATE/") + kProbe, "stray");
  RunResult run = Setup("C:\\OS2\\DESKTOP\\TEMPLATES");
  ExpectSettingsDone(run);
  Names withProbe = kOtherFiles;
  withProbe.push_back(kProbe);
  EXPECT_EQ(box.List("c/DESKTOP/TEMPLATE"), Sorted(withProbe));
  EXPECT_EQ(box.Read(std::string("c/DESKTOP/TEMPLATE/") + kProbe), "stray");
  EXPECT_EQ(box.List("c/OS2/DESKTOP/TEMPLATES"), AllFiles());
}

TEST_F(CleanupRunTest, StrayProbeMetFirstBySearchDecidesTheDirectory) {
  FillTemplates("c/OS2/DESKTOP/TEMPLATES");
  box.Write(std::string("c/") + kProbe, "stray");  // the root is tested first
  box.Write("c/VORDEX.TXT", "x");
  RunResult run = Setup("C:\\OS2\\DESKTOP\\TEMPLATES");
  ExpectSettingsDone(run);
  EXPECT_FALSE(box.Exists("c/VORDEX.TXT"));
  EXPECT_TRUE(box.Exists(std::string("c/") + kProbe));
  EXPECT_EQ(box.List("c/OS2/DESKTOP/TEMPLATES"), AllFiles());
}

TEST_F(CleanupRunTest, ProbeThatCannotBeOpenedAtTheUsualPlaceStopsTheLookUp) {
  // A directory of the probe's name: it exists but does not open, so no
  // search is made, though the search would find the folder.
  box.MakeDir(std::string("c/DESKTOP/TEMPLATE/") + kProbe);
  FillTemplates("c/DESKTOP/TEMPLATE");
  FillTemplates("c/OS2/TEMPLATES");
  RunResult run = Setup("C:\\OS2\\TEMPLATES");
  ExpectSettingsDone(run);
  EXPECT_EQ(box.List("c/OS2/TEMPLATES"), AllFiles());
  EXPECT_EQ(box.List("c/DESKTOP/TEMPLATE").size(), AllFiles().size() + 1);
}

// A desktop account as it comes: drive C is the home directory and the
// Templates folder the desktop's templates directory, one level down.
class DesktopAccountTest : public CleanupRunTest {
 protected:
  RunResult SetupAtHome() {
    box.Write("home/APP/VORDEX.INI", kSettings);
    testing_support::Environment env = box.Env();
    env.erase("OS2_DRIVE_C");
    env.erase("TMP");
    return box.Run({VORDEX_BINARY, "C:\\APP"}, env);
  }
};

TEST_F(DesktopAccountTest, FindsTemplatesInTheHomeDirectory) {
  FillTemplates("home/Templates");
  Fill("home/Documents", kVordexFiles);
  RunResult run = SetupAtHome();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(box.Read("home/APP/VORDEX.INI").find("Size=A4"), std::string::npos);
  EXPECT_EQ(box.List("home/Templates"), Sorted(kOtherFiles));
  EXPECT_EQ(box.List("home/Documents"), Sorted(kVordexFiles));
}

TEST_F(DesktopAccountTest, FollowsTheUserDirectoriesFile) {
  FillTemplates("home/Vorlagen");
  FillTemplates("home/Templates");
  box.Write("home/.config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
            "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n");
  RunResult run = SetupAtHome();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(box.List("home/Vorlagen"), Sorted(kOtherFiles));
  EXPECT_EQ(box.List("home/Templates"), AllFiles());
}

// xdg-user-dirs marks a removed Templates directory by setting it to the
// home directory itself: then there is no Templates folder, and the files in
// the home directory stay. So too where the home directory is spelt another
// way, or reached through a link.
TEST_F(DesktopAccountTest, ATemplatesDirectorySetToTheHomeDirectoryIsDisabled) {
  box.Symlink(box.Path("home"), "home/Home");
  for (const std::string& value :
       {std::string("$HOME"), std::string("$HOME/"), box.Path("home"),
        box.Path("home") + "/", std::string("$HOME/."), std::string("$HOME//"),
        std::string("$HOME/Home"), box.Path("home") + "/../home"}) {
    SCOPED_TRACE(value);
    Fill("home", {"VORDEX-Lebenslauf.doc", "Vordex_Rechnung.pdf"});
    FillTemplates("home/Templates");
    box.Write("home/.config/user-dirs.dirs",
              "XDG_TEMPLATES_DIR=\"" + value + "\"\n");
    RunResult run = SetupAtHome();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(box.Exists("home/VORDEX-Lebenslauf.doc"));
    EXPECT_TRUE(box.Exists("home/Vordex_Rechnung.pdf"));
    EXPECT_EQ(box.List("home/Templates"), AllFiles());
    EXPECT_FALSE(box.Exists(std::string("home/") + kProbe));
  }
}

}  // namespace
