// Settings files and installation directories that no one should have, each
// met with a clear error or a correct result: never a hang, a crash or a
// lost byte.
//
// VORDEX_HUGE_TESTS=1 adds a run on a 1 GiB settings file (a minute or so,
// 2 GiB of disk in the system's temporary directory). Run it alone
// (--gtest_filter='*OneGib*') for its memory figure: the peak a program
// reports includes what this process held when it started the program.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <iostream>
#include <string>
#include <vector>

#include "platform/host/host_calls.h"
#include "templates/templates_cleanup.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/tree.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Sandbox;
using testing_support::Boxes;
using testing_support::BoxesShown;
using testing_support::Tree;

// Generous: a hang, not slowness, is what it catches.
constexpr int kLimitSeconds = 120;

// The boxes of a run on a file whose [Preferences] holds DictPath only and
// which has no [Page] section.
const std::vector<std::string> kKeysAndPageMissing = {
    "Key not found.", "Key not found.", "Key not found.", "Section not found."};

// A sandbox with drive C:, TMP and HOME, in which the program runs.
class Drive {
 public:
  explicit Drive(const std::string& base = testing_support::MemoryBase())
      : box_(base) {
    box_.MakeDir("c/APP");
  }
  const Sandbox& box() const { return box_; }
  std::string Settings() const { return box_.Path("c/APP/VORDEX.INI"); }

  // `templates`: OS2_OBJECT_WP_TEMPS, or nullptr for none.
  testing_support::RunResult Run(const std::string& installDir = "C:\\APP",
                                 const char* templates = nullptr) const {
    testing_support::Environment env = box_.Env();
    if (templates != nullptr) env["OS2_OBJECT_WP_TEMPS"] = templates;
    return testing_support::Wait(box_.Start({VORDEX_BINARY, installDir}, env),
                                 kLimitSeconds);
  }

 private:
  testing_support::ProgramSandbox box_;
};

// A settings file in its place that must come out of five runs' worth of
// updates exactly as it went in, with one box per update.
struct Untouched {
  const char* name;
  std::function<void(const Drive&)> make;
  const char* message;
};

void MakeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << path;
  close(fd);
}

const Untouched kUntouched[] = {
    {"ADirectory", [](const Drive& s) { fs::create_directory(s.Settings()); },
     "File open failed."},
    {"AFifo", [](const Drive& s) { mkfifo(s.Settings().c_str(), 0644); },
     "File open failed."},
    {"ASocket", [](const Drive& s) { MakeSocket(s.Settings()); },
     "File open failed."},
    {"ALinkToDevZero",
     [](const Drive& s) { fs::create_symlink("/dev/zero", s.Settings()); },
     "File open failed."},
    {"ALinkToDevUrandom",
     [](const Drive& s) { fs::create_symlink("/dev/urandom", s.Settings()); },
     "File open failed."},
    {"ALinkToDevNull",
     [](const Drive& s) { fs::create_symlink("/dev/null", s.Settings()); },
     "File open failed."},
    {"ALinkToAFifo",
     [](const Drive& s) {
       mkfifo(s.box().Path("fifo").c_str(), 0644);
       fs::create_symlink(s.box().Path("fifo"), s.Settings());
     },
     "File open failed."},
    {"ALinkToADirectory",
     [](const Drive& s) { fs::create_symlink(s.box().Path("home"), s.Settings()); },
     "File open failed."},
    {"ADanglingLink",
     [](const Drive& s) { fs::create_symlink(s.box().Path("nowhere"), s.Settings()); },
     "File open failed."},
    {"ALinkToItself",
     [](const Drive& s) { fs::create_symlink("VORDEX.INI", s.Settings()); },
     "File open failed."},
    {"AnEmptyFile", [](const Drive& s) { s.box().Write("c/APP/VORDEX.INI", ""); },
     "Section not found."},
    {"OneTenMiBLine",
     [](const Drive& s) {
       s.box().Write("c/APP/VORDEX.INI", std::string(10 << 20, 'x'));
     },
     "Section not found."},
    {"OneTenMiBLineOfNulBytes",
     [](const Drive& s) {
       s.box().Write("c/APP/VORDEX.INI", std::string(10 << 20, '\0'));
     },
     "Section not found."},
};

void PrintTo(const Untouched& untouched, std::ostream* out) {
  *out << untouched.name;
}

class UntouchedSettings : public ::testing::TestWithParam<Untouched> {};

TEST_P(UntouchedSettings, GivesOneBoxPerUpdateAndChangesNothing) {
  Drive setup;
  GetParam().make(setup);
  const Tree before = Tree::Of(setup.box().root());
  testing_support::RunResult result = setup.Run();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(BoxesShown(result.err), Boxes(GetParam().message, 5));
  EXPECT_EQ(Tree::Differences(before, Tree::Of(setup.box().root())),
            std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Hostile, UntouchedSettings, ::testing::ValuesIn(kUntouched),
                         [](const ::testing::TestParamInfo<Untouched>& info) {
                           return std::string(info.param.name);
                         });

// Bytes that mean nothing to the format are carried through as they stand:
// NUL anywhere (a NUL before a semicolon makes no comment), a CR inside a
// line or before the CR of a line end, Ctrl-Z inside the text. Only a
// Ctrl-Z that is the file's very last byte goes, and line ends become CR LF.
TEST(HostileInput, NulCrAndCtrlZBytesAreKeptWhereTheyStand) {
  Drive setup;
  setup.box().Write("c/APP/VORDEX.INI",
                    std::string("\0;not a comment\0\r\n", 19) +
                        "[Preferences]\n"
                        "Note=a\x1a" "b\r\n"
                        "DictPath=A:\\\rOLD\r\n" +
                        std::string("DocPath=\0\r\r\n", 12) +
                        std::string("MacroPath\0=x\r\n", 14) +
                        "MacroPath=A:\\M\r\n"
                        "Measurement=INCH\r\r\n"
                        "\x1a\r\n"
                        "lone\rCR\r\n"
                        "[Page]\r\n"
                        "Size=LETTER\r\n"
                        "Tail=z\x1a");
  testing_support::RunResult result = setup.Run();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(setup.box().Read("c/APP/VORDEX.INI"),
            std::string("\0;not a comment\0\r\n", 19) +
                "[Preferences]\r\n"
                "Note=a\x1a" "b\r\n"
                "DictPath=C:\\APP\r\n"
                "DocPath=C:\\APP\r\n" +
                std::string("MacroPath\0=x\r\n", 14) +
                "MacroPath=C:\\APP\r\n"
                "Measurement=MM\r\n"
                "\x1a\r\n"
                "lone\rCR\r\n"
                "[Page]\r\n"
                "Size=A4\r\n"
                "Tail=z\r\n");
}

TEST(HostileInput, ATenMiBLineAmongTheKeysIsCopiedWhole) {
  Drive setup;
  const std::string huge = "; " + std::string(10 << 20, '=') + "[x]";
  setup.box().Write("c/APP/VORDEX.INI",
                    "[Preferences]\r\n" + huge +
                        "\r\nDictPath=A\r\nDocPath=B\r\nMacroPath=C\r\n"
                        "Measurement=INCH\r\nAutoSave=" +
                        huge + "\r\n[Page]\r\nSize=LETTER\r\n");
  testing_support::RunResult result = setup.Run();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(setup.box().Read("c/APP/VORDEX.INI") ==
              "[Preferences]\r\n" + huge +
                  "\r\nDictPath=C:\\APP\r\nDocPath=C:\\APP\r\nMacroPath=C:\\APP\r\n"
                  "Measurement=MM\r\nAutoSave=" +
                  huge + "\r\n[Page]\r\nSize=A4\r\n");
}

// The installation directory's name is bytes: a 255-byte name that is not
// UTF-8 is written into the settings file exactly as given.
TEST(HostileInput, AnInstallationDirectoryOfBytesThatAreNotUtf8) {
  Drive setup;
  const std::string name = "\xff\xfe\x80" + std::string(252, 'n');
  setup.box().Write("c/" + name + "/VORDEX.INI",
                    "[Preferences]\r\nDictPath=A\r\n");
  testing_support::RunResult result = setup.Run("C:\\" + name);
  EXPECT_EQ(BoxesShown(result.err), kKeysAndPageMissing);
  EXPECT_EQ(setup.box().Read("c/" + name + "/VORDEX.INI"),
            "[Preferences]\r\nDictPath=C:\\" + name + "\r\n");
}

// Longer than PATH_MAX by its text, but naming C:\APP once `..` is taken by
// name: a correct result, the text itself as the value.
TEST(HostileInput, AnInstallationDirectoryLongerThanPathMaxThatNamesAShortOne) {
  Drive setup;
  setup.box().Write("c/APP/VORDEX.INI", "[Preferences]\r\nDictPath=A\r\n");
  std::string dir = "C:\\APP";
  while (dir.size() <= 5000) dir += "\\SUB\\..";
  setup.box().MakeDir("c/APP/SUB");
  testing_support::RunResult result = setup.Run(dir);
  EXPECT_EQ(BoxesShown(result.err), kKeysAndPageMissing);
  EXPECT_EQ(setup.box().Read("c/APP/VORDEX.INI"),
            "[Preferences]\r\nDictPath=" + dir + "\r\n");
}

// Makes the directories `names` one inside the other below `root`, however
// long the whole path grows, and writes `content` into `file` at the bottom.
void MakeDeep(const std::string& root, const std::vector<std::string>& names,
              const std::string& file, const std::string& content) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (const std::string& name : names) {
    mkdirat(dir, name.c_str(), 0755);
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
  }
  int out = openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(write(out, content.data(), content.size()), ssize_t(content.size()));
  close(out);
  close(dir);
}

// Removes the tree below `name` in `parent`, however deep.
void RemoveDeep(int parent, const std::string& name) {
  int dir = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (dir < 0) {
    unlinkat(parent, name.c_str(), 0);
    return;
  }
  std::vector<std::string> entries;
  if (DIR* listing = fdopendir(dup(dir))) {
    while (dirent* entry = readdir(listing)) {
      std::string child = entry->d_name;
      if (child != "." && child != "..") entries.push_back(child);
    }
    closedir(listing);
  }
  for (const std::string& child : entries) RemoveDeep(dir, child);
  close(dir);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// A directory that really lies deeper than PATH_MAX: the host cannot open
// it by one name, but the lookup goes one step at a time from the directory
// it holds, so the runs reach it like any other.
TEST(HostileInput, AnInstallationDirectoryDeeperThanPathMax) {
  Drive setup;
  std::vector<std::string> names(20, std::string(250, 'd'));
  const std::string content = "[Preferences]\r\nDictPath=A\r\n";
  MakeDeep(setup.box().Path("c"), names, "VORDEX.INI", content);
  std::string dir = "C:";
  for (const std::string& name : names) dir += "\\" + name;
  testing_support::RunResult result = setup.Run(dir);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(BoxesShown(result.err), kKeysAndPageMissing);
  // Read it back the same way it was made.
  int at = open(setup.box().Path("c").c_str(), O_RDONLY | O_DIRECTORY);
  for (const std::string& name : names) {
    int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
  }
  const std::string expected = "[Preferences]\r\nDictPath=" + dir + "\r\n";
  std::string back(expected.size() + 64, '\0');
  int in = openat(at, "VORDEX.INI", O_RDONLY);
  const ssize_t got = read(in, back.data(), back.size());
  EXPECT_EQ(got, ssize_t(expected.size()));
  back.resize(got > 0 ? size_t(got) : 0);
  EXPECT_EQ(back, expected);
  close(in);
  close(at);
  int c = open(setup.box().Path("c").c_str(), O_RDONLY | O_DIRECTORY);
  RemoveDeep(c, names[0]);
  close(c);
}

// Templates folders and search trees no one should have. In each, the
// cleanup deletes exactly the matching normal files in the directory where
// the probe turns up and nothing else, and the probe goes again.
struct TemplatesCase {
  const char* name;
  // OS2_OBJECT_WP_TEMPS.
  const char* templates;
  // Makes the tree; returns the sandbox paths the run must delete.
  std::function<std::vector<std::string>(const Sandbox&)> make;
};

void PrintTo(const TemplatesCase& c, std::ostream* out) { *out << c.name; }

// Matching files in `dir` for the cleanup to delete, and ones it must leave,
// among them VORDEX files outside `dir`.
std::vector<std::string> Templates(const Sandbox& box, const std::string& dir) {
  box.Write(dir + "/VORDEX1.TPL", "1");
  box.Write(dir + "/vordex.dot", "2");
  box.Write(dir + "/OTHER.TPL", "keep");
  box.Write("c/APP/VORDEX.BAK", "keep");
  box.Write("c/VORDEX.TXT", "keep");
  return {dir + "/VORDEX1.TPL", dir + "/vordex.dot"};
}

const TemplatesCase kTemplatesCases[] = {
    {"AHundredThousandFiles", "C:\\DESKTOP\\TEMPLATE",
     [](const Sandbox& box) {
       std::vector<std::string> deleted = Templates(box, "c/DESKTOP/TEMPLATE");
       char name[64];
       for (int i = 0; i < 50000; ++i) {
         std::snprintf(name, sizeof name, "c/DESKTOP/TEMPLATE/VORDEX%05d.TPL", i);
         std::ofstream(box.Path(name)).put('v');
         deleted.push_back(name);
         std::snprintf(name, sizeof name, "c/DESKTOP/TEMPLATE/OTHER%05d.TPL", i);
         std::ofstream(box.Path(name)).put('o');
       }
       return deleted;
     }},
    {"SearchPastLinkLoops", "C:\\OS2\\DESKTOP\\TEMPLATES",
     [](const Sandbox& box) {
       box.MakeDir("c/OS2/DESKTOP");
       fs::create_symlink(".", box.Path("c/LOOP"));
       fs::create_symlink("..", box.Path("c/OS2/UP"));
       fs::create_symlink("../..", box.Path("c/OS2/DESKTOP/ROOT"));
       return Templates(box, "c/OS2/DESKTOP/TEMPLATES");
     }},
    {"SearchPastUnreadableDirectories", "C:\\ZZZ\\T\\TEMPLATES",
     [](const Sandbox& box) {
       box.MakeDir("c/AAA/INNER");
       box.MakeDir("c/BBB/CCC/DDD");
       chmod(box.Path("c/AAA").c_str(), 0);
       chmod(box.Path("c/BBB/CCC").c_str(), 0300);
       return Templates(box, "c/ZZZ/T/TEMPLATES");
     }},
    {"NamesOf255BytesThatAreNotUtf8", "C:\\\xff\xfe" "DIR\\TEMPLATES",
     [](const Sandbox& box) {
       const std::string dir = "c/\xff\xfe" "DIR/TEMPLATES";
       std::vector<std::string> deleted = Templates(box, dir);
       const std::string longName = "VORDEX" + std::string(246, 'x') + "\xff.t";
       box.Write(dir + "/" + longName, "long");
       box.Write(dir + "/VORDEX\xc3\x28\xa0.tpl", "invalid");
       box.Write(dir + "/" + std::string(255, '\xfe'), "keep");
       box.MakeDir("c/" + std::string(255, 'd'));
       deleted.push_back(dir + "/" + longName);
       deleted.push_back(dir + "/VORDEX\xc3\x28\xa0.tpl");
       return deleted;
     }},
    {"TemplatesFolderTooDeepToFind", "C:\\A\\B\\C\\D\\TEMPLATES",
     [](const Sandbox& box) {
       Templates(box, "c/A/B/C/D/TEMPLATES");
       return std::vector<std::string>();
     }},
    {"NoTemplatesFolder", "",
     [](const Sandbox& box) {
       Templates(box, "c/DESKTOP/TEMPLATE");
       return std::vector<std::string>();
     }},
};

class HostileTemplates : public ::testing::TestWithParam<TemplatesCase> {};

TEST_P(HostileTemplates, DeletesExactlyTheMatchingFilesWhereTheProbeIs) {
  Drive drive;
  drive.box().Write("c/APP/VORDEX.INI", "[Preferences]\r\nDictPath=A\r\n");
  std::vector<std::string> expected;
  for (const std::string& path : GetParam().make(drive.box())) {
    expected.push_back("removed " + drive.box().Path(path));
  }
  std::sort(expected.begin(), expected.end());
  const Tree before = Tree::Of(drive.box().root());
  testing_support::RunResult result = drive.Run("C:\\APP", GetParam().templates);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(BoxesShown(result.err), kKeysAndPageMissing);
  std::vector<std::string> changes =
      Tree::Differences(before, Tree::Of(drive.box().root()), drive.Settings());
  std::sort(changes.begin(), changes.end());
  // Compared as counts first: a mismatch among 50,000 is easier to read.
  ASSERT_EQ(changes.size(), expected.size());
  EXPECT_EQ(changes, expected);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileTemplates, ::testing::ValuesIn(kTemplatesCases),
                         [](const ::testing::TestParamInfo<TemplatesCase>& info) {
                           return std::string(info.param.name);
                         });

// Directories the search cannot read or that vanish while it walks, and a
// file that vanishes before its delete: the same in this process, where the
// host's answers can be made so whoever runs the test (root reads every
// directory).
namespace walk {
std::string unreadable, vanishing, vanishingFile;
std::set<std::string> met;

// The host is asked for names in held directories: the vanishing directory
// goes when its name is first looked up, and the unreadable one refuses every
// open that would read its entries (by its name or as "." of a descriptor of
// it), as mode 0311 does for a user who is not root.
int OpenAt(int dir, const char* path, int flags, mode_t mode) {
  if (!vanishing.empty() && fs::path(vanishing).filename() == path) {
    met.insert(vanishing);
    fs::remove_all(vanishing);
  }
  const int fd = host::kRealCalls.openat(dir, path, flags, mode);
  struct stat opened, refused;
  if (fd >= 0 && (flags & O_PATH) == 0 && (flags & O_DIRECTORY) != 0 && !unreadable.empty() &&
      host::kRealCalls.fstat(fd, &opened) == 0 && stat(unreadable.c_str(), &refused) == 0 &&
      opened.st_dev == refused.st_dev && opened.st_ino == refused.st_ino) {
    met.insert(unreadable);
    host::kRealCalls.close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

int UnlinkAt(int dir, const char* name, int flags) {
  if (fs::path(vanishingFile).filename() == name) {
    met.insert(vanishingFile);
    fs::remove(vanishingFile);
  }
  return host::kRealCalls.unlinkat(dir, name, flags);
}

// Runs the cleanup with the Templates folder at `templates`, and returns
// what changed in the sandbox.
std::vector<std::string> Clean(const Sandbox& box, const char* templates) {
  testing_support::ScopedEnv drive("OS2_DRIVE_C", box.Path("c"));
  testing_support::ScopedEnv folder("OS2_OBJECT_WP_TEMPS", templates);
  const Tree before = Tree::Of(box.root());
  met.clear();
  host::calls.openat = OpenAt;
  host::calls.unlinkat = UnlinkAt;
  CleanTemplatesFolder("C:\\APP\\VORDEX.INI");
  host::calls = host::kRealCalls;
  std::vector<std::string> changes = Tree::Differences(before, Tree::Of(box.root()));
  std::sort(changes.begin(), changes.end());
  return changes;
}
}  // namespace walk

// The Templates folder lies too deep, so the search walks the whole tree it
// may: it passes a directory it cannot read and one that is gone by the time
// it enters, finds nothing, deletes nothing, and destroys the probe.
TEST(HostileInput, ASearchPastUnreadableAndVanishingDirectories) {
  Sandbox box;
  Templates(box, "c/A/B/C/D/TEMPLATES");
  box.Write("c/AAA/VORDEX3.TPL", "unseen");
  box.Write("c/BBB/VORDEX4.TPL", "gone");
  walk::unreadable = box.Path("c/AAA");
  walk::vanishing = box.Path("c/BBB");
  std::vector<std::string> changes = walk::Clean(box, "C:\\A\\B\\C\\D\\TEMPLATES");
  EXPECT_EQ(walk::met, (std::set<std::string>{walk::unreadable, walk::vanishing}));
  EXPECT_EQ(changes, (std::vector<std::string>{"removed " + box.Path("c/BBB"),
                                               "removed " + box.Path("c/BBB/VORDEX4.TPL")}));
}

TEST(HostileInput, AMatchingFileThatVanishesBeforeItsDelete) {
  Sandbox box;
  std::vector<std::string> expected;
  for (const std::string& path : Templates(box, "c/DESKTOP/TEMPLATE")) {
    expected.push_back("removed " + box.Path(path));
  }
  box.Write("c/DESKTOP/TEMPLATE/VORDEX2.TPL", "goes by itself");
  walk::vanishingFile = box.Path("c/DESKTOP/TEMPLATE/VORDEX2.TPL");
  expected.push_back("removed " + walk::vanishingFile);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(walk::Clean(box, "C:\\DESKTOP\\TEMPLATE"), expected);
  EXPECT_EQ(walk::met, std::set<std::string>{walk::vanishingFile});
}

// FNV-1a over a stream of pieces, to compare a file of a GiB with what it
// should hold without holding either.
class Digest {
 public:
  void Add(std::string_view bytes) {
    for (unsigned char byte : bytes) value_ = (value_ ^ byte) * 1099511628211ull;
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 14695981039346656037ull;
};

// The 1 GiB file, line by line, before or after the five updates.
template <typename Sink>
void HugeSettings(bool updated, Sink&& sink) {
  sink("; Settings of the word processor\r\n[Preferences]\r\n");
  sink(updated ? "DictPath=C:\\APP\r\nDocPath=C:\\APP\r\nMacroPath=C:\\APP\r\n"
                 "Measurement=MM\r\n"
               : "DictPath=A\r\nDocPath=B\r\nMacroPath=C\r\nMeasurement=INCH\r\n");
  sink("[Recent]\r\n");
  char line[96];
  for (long n = 0, bytes = 0; bytes < (1l << 30); ++n) {
    int length = std::snprintf(line, sizeof line,
                               "File%09ld=D:\\DOCUMENTS\\%09ld.DOC\r\n", n, n);
    sink(std::string_view(line, size_t(length)));
    bytes += length;
  }
  sink(updated ? "[Page]\r\nSize=A4\r\n" : "[Page]\r\nSize=LETTER\r\n");
}

TEST(HostileInput, AOneGibFileInConstantMemory) {
  if (std::getenv("VORDEX_HUGE_TESTS") == nullptr) {
    GTEST_SKIP() << "set VORDEX_HUGE_TESTS=1 to run on a 1 GiB file";
  }
  Drive setup("");  // on disk: it needs 2 GiB
  {
    std::ofstream out(setup.Settings(), std::ios::binary);
    HugeSettings(false, [&](std::string_view piece) {
      out.write(piece.data(), std::streamsize(piece.size()));
    });
  }
  Digest expected;
  HugeSettings(true, [&](std::string_view piece) { expected.Add(piece); });

  testing_support::RunResult result = setup.Run();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.err, "");
  Digest actual;
  std::ifstream in(setup.Settings(), std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
    actual.Add(std::string_view(buffer.data(), size_t(in.gcount())));
  }
  EXPECT_EQ(actual.value(), expected.value());
  std::cout << "[ figures  ] 1 GiB settings file: " << fs::file_size(setup.Settings())
            << " bytes, peak resident memory of the run " << result.maxRssKiB
            << " KiB\n";
}

}  // namespace
