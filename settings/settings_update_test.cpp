#include "settings/settings_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/testing/fault_injection.h"
#include "platform/testing/host_behaviour.h"
#include "tests/support/program_sandbox.h"

namespace {

using host::behaviour::HostBehaviour;
using host::faults::Call;
using host::faults::Injector;
using testing_support::Sandbox;
using testing_support::ScopedEnv;

class UpdateTest : public ::testing::Test {
 protected:
  // Runs one update of C:\APP\VORDEX.INI; returns what the boxes said.
  std::string Update(const char* section, const char* key, const char* value) {
    ::testing::internal::CaptureStderr();
    UpdateSettingsKey(section, key, value, "C:\\APP\\VORDEX.INI");
    return ::testing::internal::GetCapturedStderr();
  }
  std::string Settings() const { return box.Read("c/APP/VORDEX.INI"); }
  void WriteSettings(const std::string& content) const {
    box.Write("c/APP/VORDEX.INI", content);
  }
  bool ScratchLeft() const { return !box.List("tmp").empty(); }

  testing_support::ProgramSandbox box;
  testing_support::ScopedEnvironment env{box.Env()};
};

TEST_F(UpdateTest, ReplacesTheKeyAndNormalisesLineEnds) {
  WriteSettings(
      "; top\n[Preferences]\ndictpath=C:\\OLD\r\nOther=1\n\n[Page]\nSize=Letter");
  EXPECT_EQ(Update("Preferences", "DictPath", "D:\\NEW"), "");
  EXPECT_EQ(Settings(),
            "; top\r\n[Preferences]\r\nDictPath=D:\\NEW\r\nOther=1\r\n\r\n"
            "[Page]\r\nSize=Letter\r\n");
  EXPECT_FALSE(ScratchLeft());
}

// Headers whose names begin or extend the wanted one are other sections.
TEST_F(UpdateTest, APrefixOrAnExtensionOfTheNameIsAnotherSection) {
  const std::string others =
      "[Pref]\r\nDictPath=1\r\n[PreferencesX]\r\nDictPath=2\r\n";
  WriteSettings(others + "[Preferences]\r\nDictPath=3\r\n");
  EXPECT_EQ(Update("Preferences", "DictPath", "NEW"), "");
  EXPECT_EQ(Settings(), others + "[Preferences]\r\nDictPath=NEW\r\n");
}

// A CR that is the file's very last byte ends its last line, like a line
// end; a CR before CR LF is text and stays.
TEST_F(UpdateTest, ALoneCrAtTheEndEndsTheLastLine) {
  struct Case {
    std::string file;
    std::string updated;
  };
  const Case cases[] = {
      {"[Page]\r\nSize=Letter\r\nInherits=Adwaita\r",
       "[Page]\r\nSize=A4\r\nInherits=Adwaita\r\n"},
      {"[Page]\r\nSize=Letter\r", "[Page]\r\nSize=A4\r\n"},
      {"[Page]\r\nSize=Letter\r\n\r", "[Page]\r\nSize=A4\r\n\r\n"},
      {"[Page]\r\nSize=Letter\r\na\r\r\n", "[Page]\r\nSize=A4\r\na\r\r\n"},
      {"[Page]\r\nSize=Letter\r\na\r\r", "[Page]\r\nSize=A4\r\na\r\r\n"},
  };
  for (const Case& c : cases) {
    WriteSettings(c.file);
    EXPECT_EQ(Update("Page", "Size", "A4"), "");
    EXPECT_EQ(Settings(), c.updated) << c.file;
  }
}

TEST_F(UpdateTest, EmptyValueAndOnlyTheFirstOfTwo) {
  WriteSettings("[Page]\r\nSize=Letter\r\nSize=Legal\r\n");
  EXPECT_EQ(Update("Page", "Size", ""), "");
  EXPECT_EQ(Settings(), "[Page]\r\nSize=\r\nSize=Legal\r\n");
}

TEST_F(UpdateTest, KeepsEveryByteOfOtherLines) {
  const std::string odd = std::string("bin\0ary\xff\xfe=\x1a\r", 13);
  const std::string longLine(100000, 'L');
  WriteSettings(longLine + "\r\n" + odd + "\r\n[Page]\r\nSize=Letter\r\n" + odd +
                "\r\n");
  EXPECT_EQ(Update("Page", "Size", "A4"), "");
  EXPECT_EQ(Settings(), longLine + "\r\n" + odd + "\r\n[Page]\r\nSize=A4\r\n" +
                            odd + "\r\n");
}

// A new file, which keeps the old one's permission bits whatever the umask:
// a private file stays private, a shared one stays writable by its group.
TEST_F(UpdateTest, TheRewrittenFileIsANewFileWithTheOldMode) {
  for (mode_t mode : {0600, 0640, 0664}) {
    WriteSettings("[Page]\r\nSize=Letter\r\n");
    ASSERT_EQ(chmod(box.Path("c/APP/VORDEX.INI").c_str(), mode), 0);
    struct stat before, after;
    ASSERT_EQ(stat(box.Path("c/APP/VORDEX.INI").c_str(), &before), 0);
    EXPECT_EQ(Update("Page", "Size", "A4"), "");
    ASSERT_EQ(stat(box.Path("c/APP/VORDEX.INI").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 0777, mode);
  }
}

struct FailureCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateFailureTest : public UpdateTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailureTest, ReportsAndLeavesTheFileAsItWas) {
  const FailureCase& c = GetParam();
  WriteSettings(c.file);
  EXPECT_EQ(Update(c.section, c.key, "X"), std::string("Error: ") + c.message + "\n");
  EXPECT_EQ(Settings(), c.file);
  EXPECT_FALSE(ScratchLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, UpdateFailureTest,
    ::testing::Values(
        FailureCase{"MissingSection", "[Page]\r\nSize=A\r\n", "Preferences",
                    "DictPath", "Section not found."},
        FailureCase{"MissingKey", "[Page]\r\nWidth=1\r\n", "Page", "Size",
                    "Key not found."},
        FailureCase{"BracketedValue", "[Preferences]\nDictPath=C:\\[1]\n",
                    "Preferences", "DictPath", "Key not found."},
        FailureCase{"EmptyFile", "", "Page", "Size", "Section not found."}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateTest, AMissingSectionCreatesNoScratchFile) {
  WriteSettings("[Page]\r\n");
  HostBehaviour host;
  EXPECT_EQ(Update("Preferences", "DictPath", "X"), "Error: Section not found.\n");
  EXPECT_EQ(host.creations(), 0);
}

TEST_F(UpdateTest, FileOpenFailures) {
  EXPECT_EQ(Update("Page", "Size", "A4"), "Error: File open failed.\n");
  WriteSettings("[Page]\r\nSize=Letter\r\n");
  ASSERT_EQ(chmod(box.Path("c/APP/VORDEX.INI").c_str(), 0444), 0);
  EXPECT_EQ(Update("Page", "Size", "A4"), "Error: File open failed.\n");
  ASSERT_EQ(chmod(box.Path("c/APP/VORDEX.INI").c_str(), 0644), 0);
  int writer = open(box.Path("c/APP/VORDEX.INI").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(Update("Page", "Size", "A4"), "Error: File open failed.\n");
  close(writer);
  EXPECT_EQ(Settings(), "[Page]\r\nSize=Letter\r\n");
}

TEST_F(UpdateTest, TrailingCtrlZIsGoneWhetherOrNotTheUpdateLands) {
  WriteSettings("[Page]\r\nSize=Letter\r\n\x1a");
  EXPECT_EQ(Update("Page", "Width", "1"), "Error: Key not found.\n");
  EXPECT_EQ(Settings(), "[Page]\r\nSize=Letter\r\n");
  WriteSettings("[Page]\r\nSize=Letter\x1a");
  EXPECT_EQ(Update("Page", "Size", "A4"), "");
  EXPECT_EQ(Settings(), "[Page]\r\nSize=A4\r\n");
}

// The scratch file is opened before the key is looked for, so a file that
// also lacks the key says "Temp open failed." too.
TEST_F(UpdateTest, ScratchFileFailures) {
  for (const char* file : {"[Page]\r\nSize=Letter\r\n", "[Page]\r\nWidth=1\r\n"}) {
    WriteSettings(file);
    {
      HostBehaviour host;
      host.FailFileCreation(EACCES);
      EXPECT_EQ(Update("Page", "Size", "A4"), "Error: Temp open failed.\n") << file;
    }
    EXPECT_EQ(Settings(), file);
  }
}

// Every temporary name taken. The runtime's names are then used up for the
// rest of the process, so this runs in a process of its own.
TEST_F(UpdateTest, NoFreeScratchName) {
  WriteSettings("[Page]\r\nSize=Letter\r\n");
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HostBehaviour host;
    host.TakeEveryScratchName();
    const std::string boxes = Update("Page", "Size", "A4");
    _exit(boxes == "Error: Temp file failed.\n" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Settings(), "[Page]\r\nSize=Letter\r\n");
}

TEST_F(UpdateTest, ANameTakenByAnotherProcessIsSkipped) {
  WriteSettings("[Page]\r\nSize=Letter\r\n");
  HostBehaviour host;
  // Another process creates the name chosen, just before this one does.
  host.BeforeNextCreation([](const std::string& dir, const std::string& name) {
    FILE* taken = std::fopen((dir + "/" + name).c_str(), "wx");
    if (taken != nullptr) std::fclose(taken);
  });
  EXPECT_EQ(Update("Page", "Size", "A4"), "");
  EXPECT_EQ(Settings(), "[Page]\r\nSize=A4\r\n");
  EXPECT_EQ(host.creations(), 2) << "the taken name is skipped, the next one used";
  EXPECT_EQ(box.List("tmp").size(), 1u) << "the other process's file stays";
}

// Another program plants a link at the scratch name after it was chosen:
// the create does not follow it, and the next name is taken.
TEST_F(UpdateTest, ALinkPlantedAtTheScratchNameIsSkipped) {
  WriteSettings("[Page]\r\nSize=Letter\r\n");
  box.Write("precious", "precious");
  static std::string target, planted;
  target = box.Path("precious");
  planted.clear();
  {
    HostBehaviour host;
    host.BeforeNextCreation([](const std::string& dir, const std::string& name) {
      planted = name;
      EXPECT_EQ(symlink(target.c_str(), (dir + "/" + name).c_str()), 0) << name;
    });
    EXPECT_EQ(Update("Page", "Size", "A4"), "");
  }
  EXPECT_EQ(Settings(), "[Page]\r\nSize=A4\r\n");
  EXPECT_EQ(box.Read("precious"), "precious");
  const std::string name = planted.substr(planted.find_last_of("\\/") + 1);
  EXPECT_EQ(box.List("tmp"), std::vector<std::string>{name});
  struct stat st;
  ASSERT_EQ(lstat(box.Path("tmp/" + name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The rename is made durable: the settings file's directory is flushed
// after it, also when the scratch file lies on another file system and is
// copied beside the settings file first.
TEST_F(UpdateTest, TheDirectoryIsFlushedAfterTheRename) {
  struct stat app;
  box.MakeDir("c/APP");
  ASSERT_EQ(stat(box.Path("c/APP").c_str(), &app), 0);
  Sandbox elsewhere(testing_support::MemoryBase());
  for (const std::string& scratchDir : {box.Path("tmp"), elsewhere.root()}) {
    SCOPED_TRACE(scratchDir);
    ScopedEnv scratchTmp("TMP", scratchDir);
    WriteSettings("[Page]\r\nSize=Letter\r\n");
    Injector watch;
    EXPECT_EQ(Update("Page", "Size", "A4"), "");
    EXPECT_EQ(Settings(), "[Page]\r\nSize=A4\r\n");
    const std::vector<Call>& calls = watch.log();
    const auto renamed = std::find(calls.rbegin(), calls.rend(), Call::kRenameAt);
    ASSERT_NE(renamed, calls.rend());
    const long renameCall = long(calls.rend() - renamed) - 1;
    // Only a flush the host made counts: an fsync of a descriptor that
    // cannot flush (one opened O_PATH) fails and makes nothing durable.
    const auto& flushes = watch.flushes();
    EXPECT_TRUE(std::any_of(flushes.begin(), flushes.end(), [&](const Injector::Flush& flush) {
      return flush.call > renameCall && flush.device == app.st_dev && flush.inode == app.st_ino;
    })) << flushes.size() << " flushes, the rename was call " << renameCall;
  }
}

// Comment lines that take the key past the first block the search reads, so
// that the copy reads the file from the disk again.
std::string PastTheFirstRead() {
  std::string lines;
  while (lines.size() <= host::behaviour::kTextReadSize) lines += "; a comment line\r\n";
  return lines;
}

TEST_F(UpdateTest, AFileCutShortMeanwhileIsNotReplacedByAShortCopy) {
  WriteSettings("[Page]\r\n" + PastTheFirstRead() + "Width=1\r\nSize=Letter\r\n");
  const std::string path = box.Path("c/APP/VORDEX.INI");
  // Another program cuts the file between the search and the copy.
  Injector another;
  another.BeforeEach(Call::kLseek, [&](long) { EXPECT_EQ(truncate(path.c_str(), 8), 0); });
  EXPECT_EQ(Update("Page", "Size", "A4"), "Error: File write failed.\n");
  EXPECT_EQ(Settings(), "[Page]\r\n");
  EXPECT_FALSE(ScratchLeft());
}

// A file that the search read whole is copied from what it read: a cut
// made after the search cannot shorten the copy, which is the file the
// search saw with the key set.
TEST_F(UpdateTest, AFileReadWholeByTheSearchIsCopiedAsTheSearchSawIt) {
  WriteSettings("[Page]\r\nWidth=1\r\nSize=Letter\r\n");
  const std::string path = box.Path("c/APP/VORDEX.INI");
  // The first read is the search's; the cut comes before any other.
  Injector another;
  another.BeforeEach(Call::kRead, [&](long nth) {
    if (nth == 1) {
      EXPECT_EQ(truncate(path.c_str(), 8), 0);
    }
  });
  EXPECT_EQ(Update("Page", "Size", "A4"), "");
  EXPECT_EQ(Settings(), "[Page]\r\nWidth=1\r\nSize=A4\r\n");
  EXPECT_FALSE(ScratchLeft());
}

// One way for the update's writing to fail. `arm` sets it up on an
// injector (and the host's behaviour beneath it) that live through the
// update.
struct WriteFault {
  const char* name;
  void (*arm)(Injector& faults, HostBehaviour& host);
  // TMP on another file system than the settings file: the content is
  // copied into a new file beside it.
  bool scratchElsewhere = false;
};

void PrintTo(const WriteFault& c, std::ostream* os) { *os << c.name; }

class UpdateWriteFaultTest : public UpdateTest,
                             public ::testing::WithParamInterface<WriteFault> {};

TEST_P(UpdateWriteFaultTest, KeepsTheOldFileAndSaysSo) {
  std::optional<Sandbox> elsewhere;
  std::optional<ScopedEnv> scratchTmp;
  if (GetParam().scratchElsewhere) {
    elsewhere.emplace(testing_support::MemoryBase());
    if (!testing_support::OnDifferentFileSystems(elsewhere->root(), box.root())) {
      GTEST_SKIP() << "no second file system for the scratch file";
    }
    scratchTmp.emplace("TMP", elsewhere->root());
  }
  const std::string original = "[Page]\r\nSize=Letter\r\n" + std::string(200000, 'x');
  WriteSettings(original);
  {
    HostBehaviour host;
    Injector faults;
    GetParam().arm(faults, host);
    EXPECT_EQ(Update("Page", "Size", "A4"), "Error: File write failed.\n");
  }
  EXPECT_EQ(Settings(), original);
  EXPECT_FALSE(ScratchLeft());
  if (elsewhere) {
    EXPECT_EQ(elsewhere->List(""), std::vector<std::string>{});
  }
  EXPECT_EQ(box.List("c/APP"), std::vector<std::string>{"VORDEX.INI"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateWriteFaultTest,
    ::testing::Values(
        WriteFault{"DiskFull",
                   [](Injector& faults, HostBehaviour&) {
                     faults.FailEvery(Call::kWrite, ENOSPC);
                   }},
        // The first pass reads the start of the file; the copy pass meets
        // the error.
        WriteFault{"ReadErrorInTheCopy",
                   [](Injector& faults, HostBehaviour&) {
                     faults.FailEveryAfter(Call::kRead, 1, EIO);
                   }},
        WriteFault{"FlushFails",
                   [](Injector& faults, HostBehaviour&) {
                     faults.FailEvery(Call::kFsync, EIO);
                   }},
        // What close reports is the last word on the data written through
        // that descriptor (NFS, a full quota, a failing device): the
        // descriptor is gone all the same.
        WriteFault{"CloseFails",
                   [](Injector& faults, HostBehaviour&) {
                     faults.FailEvery(Call::kClose, EIO);
                   }},
        // Across file systems the scratch file (open for reading and
        // writing) closes; the copy beside the settings file, open for
        // writing only, does not.
        WriteFault{"TheCopyBesideTheFileFailsToClose",
                   [](Injector&, HostBehaviour& host) { host.FailClosingWriteOnly(EIO); },
                   true},
        WriteFault{"RenameFails",
                   [](Injector& faults, HostBehaviour&) {
                     faults.FailEvery(Call::kRenameAt, EACCES);
                   }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
