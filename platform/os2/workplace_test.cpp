// The Workplace Shell's data file objects and where the Templates folder is.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/host/desktop_dirs.h"
#include "platform/os2.h"
#include "platform/testing/host_behaviour.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedEnv;

struct UserDirsCase {
  const char* content;
  const char* expected;
};

void PrintTo(const UserDirsCase& c, std::ostream* os) { *os << c.content; }

class UserDirsTest : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirsTest, ReadsTheTemplatesLine) {
  EXPECT_EQ(host::TemplatesDirFromUserDirs(GetParam().content, "/home/u"),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UserDirsTest,
    ::testing::Values(
        UserDirsCase{"XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n", "/home/u/Templates"},
        UserDirsCase{"# written by xdg-user-dirs-update\n"
                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n"
                     "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
                     "/home/u/Vorlagen"},
        UserDirsCase{"XDG_TEMPLATES_DIR=\"/srv/templates\"", "/srv/templates"},
        UserDirsCase{"  XDG_TEMPLATES_DIR = \"$HOME/My\\ \\\"T\\\"\"\r\n",
                     "/home/u/My \"T\""},
        UserDirsCase{"XDG_TEMPLATES_DIR=\"$HOME\"\n", "/home/u"},
        UserDirsCase{"XDG_TEMPLATES_DIR=\"$HOME/A\"\nXDG_TEMPLATES_DIR=\"$HOME/B\"\n",
                     "/home/u/B"},
        // Forms the file does not allow are ignored.
        UserDirsCase{"#XDG_TEMPLATES_DIR=\"$HOME/Commented\"\n", ""},
        UserDirsCase{"XDG_TEMPLATES_DIR=\"relative/dir\"\n", ""},
        UserDirsCase{"XDG_TEMPLATES_DIR=\"$HOMEX/dir\"\n", ""},
        UserDirsCase{"XDG_TEMPLATES_DIR=$HOME/Unquoted\n", ""},
        UserDirsCase{"XDG_TEMPLATES_DIRS=\"$HOME/Other\"\n", ""},
        UserDirsCase{"", ""}));

class TemplatesFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { box.MakeDir("home"); }
  // The directory a probe object lands in, or "" when none is created.
  std::string ProbeDirectory() {
    HOBJECT probe = WinCreateObject("WPDataFile", "probe", "", "<WP_TEMPS>",
                                    CO_REPLACEIFEXISTS);
    if (probe == 0) return "";
    std::string where;
    for (const char* dir : {"home/Templates", "home/Vorlagen", "elsewhere"}) {
      if (box.Exists(std::string(dir) + "/probe")) where = dir;
    }
    EXPECT_EQ(WinDestroyObject(probe), TRUE);
    return where;
  }

  Sandbox box;
  ScopedEnv home{"HOME", box.Path("home")};
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv folder{"OS2_OBJECT_WP_TEMPS", std::nullopt};
};

TEST_F(TemplatesFolderTest, DesktopTemplatesDirectory) {
  EXPECT_EQ(ProbeDirectory(), "");  // no ~/Templates
  box.MakeDir("home/Templates");
  EXPECT_EQ(ProbeDirectory(), "home/Templates");
  box.MakeDir("home/Vorlagen");
  box.Write("home/.config/user-dirs.dirs", "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n");
  EXPECT_EQ(ProbeDirectory(), "home/Vorlagen");
  box.MakeDir("elsewhere");
  box.Write("config/user-dirs.dirs",
            "XDG_TEMPLATES_DIR=\"" + box.Path("elsewhere") + "\"\n");
  ScopedEnv configHome("XDG_CONFIG_HOME", box.Path("config"));
  EXPECT_EQ(ProbeDirectory(), "elsewhere");
}

// user-dirs.dirs counts up to 64 KiB; a longer file is as if absent.
TEST_F(TemplatesFolderTest, AUserDirsFileCountsUpTo64KiB) {
  box.MakeDir("home/Templates");
  box.MakeDir("home/Vorlagen");
  const std::string line = "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n";
  for (const size_t size : {size_t(64 * 1024), size_t(64 * 1024 + 1)}) {
    const std::string comment = "#" + std::string(size - line.size() - 2, ' ') + "\n";
    box.Write("home/.config/user-dirs.dirs", comment + line);
    EXPECT_EQ(ProbeDirectory(), size <= 64 * 1024 ? "home/Vorlagen" : "home/Templates")
        << size << " bytes";
  }
}

// Only an absolute XDG_CONFIG_HOME counts: a relative one would be read from
// wherever the program happens to run.
TEST_F(TemplatesFolderTest, ARelativeConfigHomeIsIgnored) {
  box.MakeDir("home/Templates");
  box.MakeDir("elsewhere");
  box.Write("config/user-dirs.dirs",
            "XDG_TEMPLATES_DIR=\"" + box.Path("elsewhere") + "\"\n");
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(box.root());
  std::string where;
  {
    ScopedEnv configHome("XDG_CONFIG_HOME", "config");
    where = ProbeDirectory();
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ(where, "home/Templates");
}

// The directory that user-dirs.dirs names is a host path, spelt exactly:
// in another letter case it names no directory, and there is no folder.
TEST_F(TemplatesFolderTest, TheDirectoryUserDirsNamesIsSpeltExactly) {
  box.MakeDir("home/Templates");
  box.MakeDir("home/Vorlagen");
  box.Write("home/.config/user-dirs.dirs", "XDG_TEMPLATES_DIR=\"$HOME/vorlagen\"\n");
  EXPECT_EQ(ProbeDirectory(), "");
}

TEST_F(TemplatesFolderTest, NamedDirectoryNoneWhenEmpty) {
  box.MakeDir("home/Templates");
  box.MakeDir("elsewhere");
  ScopedEnv drive("OS2_DRIVE_C", box.root());
  {
    ScopedEnv named("OS2_OBJECT_WP_TEMPS", "c:\\ELSEWHERE");
    EXPECT_EQ(ProbeDirectory(), "elsewhere");
  }
  {
    ScopedEnv named("OS2_OBJECT_WP_TEMPS", box.Path("elsewhere"));
    EXPECT_EQ(ProbeDirectory(), "elsewhere");
  }
  for (const char* none : {"", "C:\\MISSING"}) {
    ScopedEnv named("OS2_OBJECT_WP_TEMPS", none);
    EXPECT_EQ(ProbeDirectory(), "") << none;
  }
}

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override { box.MakeDir("folder"); }
  HOBJECT Create(const char* title, ULONG flags = CO_REPLACEIFEXISTS,
                 const char* className = "WPDataFile") {
    return WinCreateObject(className, title, "", "<WP_TEMPS>", flags);
  }
  Sandbox box;
  ScopedEnv folder{"OS2_OBJECT_WP_TEMPS", box.Path("folder")};
};

// A file that turns up under the name after room was made for the object's
// file fails the creation: it is neither taken over nor given to the
// folder's owner.
TEST_F(DataFileTest, AFileThatTurnsUpBeforeTheCreationIsNotTakenOver) {
  host::behaviour::HostBehaviour host;
  host.BeforeNextCreation([](const std::string& dir, const std::string& name) {
    FILE* file = std::fopen((dir + "/" + name).c_str(), "wx");
    ASSERT_NE(file, nullptr);
    std::fputs("planted", file);
    std::fclose(file);
  });
  EXPECT_EQ(Create("QZ_-Quib.191"), 0u);
  EXPECT_EQ(box.Read("folder/QZ_-Quib.191"), "planted");
}

TEST_F(DataFileTest, CreatesAnEmptyFileAndDestroyRemovesIt) {
  HOBJECT object = Create("QZ_-Quib.191");
  ASSERT_NE(object, 0u);
  EXPECT_EQ(box.List("folder"), std::vector<std::string>{"QZ_-Quib.191"});
  EXPECT_EQ(box.Read("folder/QZ_-Quib.191"), "");
  EXPECT_EQ(WinDestroyObject(object), TRUE);
  EXPECT_TRUE(box.List("folder").empty());
  EXPECT_EQ(WinDestroyObject(object), FALSE);
}

TEST_F(DataFileTest, ReplacesAFileOfThatNameInAnyCase) {
  box.Write("folder/qz_-quib.191", "old content");
  HOBJECT object = Create("QZ_-Quib.191");
  ASSERT_NE(object, 0u);
  EXPECT_EQ(box.List("folder"), std::vector<std::string>{"QZ_-Quib.191"});
  EXPECT_EQ(box.Read("folder/QZ_-Quib.191"), "");
  EXPECT_EQ(WinDestroyObject(object), TRUE);
  box.Write("folder/QZ_-Quib.191", "kept");
  EXPECT_EQ(Create("QZ_-Quib.191", CO_FAILIFEXISTS), 0u);
  EXPECT_EQ(box.Read("folder/QZ_-Quib.191"), "kept");
}

TEST_F(DataFileTest, NeverWritesThroughALink) {
  box.Write("outside.txt", "precious");
  box.Symlink(box.Path("outside.txt"), "folder/QZ_-Quib.191");
  HOBJECT object = Create("QZ_-Quib.191");
  ASSERT_NE(object, 0u);
  struct stat st;
  ASSERT_EQ(lstat(box.Path("folder/QZ_-Quib.191").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(box.Read("outside.txt"), "precious");
  EXPECT_EQ(WinDestroyObject(object), TRUE);
  EXPECT_EQ(box.Read("outside.txt"), "precious");
}

TEST_F(DataFileTest, WhatCannotBeCreatedGivesNoHandle) {
  box.MakeDir("folder/adir");
  EXPECT_EQ(Create("probe", CO_REPLACEIFEXISTS, "WPFolder"), 0u);
  EXPECT_EQ(Create("adir"), 0u);
  EXPECT_EQ(Create("../escape"), 0u);
  EXPECT_EQ(Create("a\\b"), 0u);
  EXPECT_EQ(Create(""), 0u);
  EXPECT_EQ(WinCreateObject("WPDataFile", "probe", "", "<WP_NOSUCHFOLDER>",
                            CO_REPLACEIFEXISTS),
            0u);
  EXPECT_EQ(WinCreateObject("WPDataFile", "probe", "", "WP_TEMPS", CO_REPLACEIFEXISTS),
            0u);
  EXPECT_EQ(box.List("folder"), std::vector<std::string>{"adir"});
  EXPECT_FALSE(box.Exists("escape"));
}

}  // namespace
