// Listing by pattern and attribute filter, as the Templates folder cleanup
// and the probe search see it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/entry_attributes.h"
#include "platform/host/fd.h"
#include "platform/host/host_calls.h"
#include "platform/os2.h"
#include "platform/testing/host_behaviour.h"
#include "tests/support/dir_stream.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedEnv;
using Entries = std::map<std::string, ULONG>;

constexpr ULONG kDirectories = MUST_HAVE_DIRECTORY | FILE_DIRECTORY;
constexpr ULONG kEverything = FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM;

size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Every entry DosFindFirst/DosFindNext give for `fileSpec`, in their order, and
// the code that ended the listing.
struct Listed {
  APIRET first = NO_ERROR;
  APIRET end = NO_ERROR;
  std::vector<std::string> names;
  Entries attributes;
};

Listed ListAll(const std::string& fileSpec, ULONG filter) {
  Listed listed;
  FILEFINDBUF3 entry;
  HDIR dir = HDIR_CREATE;
  ULONG count = 1;
  listed.first = DosFindFirst(fileSpec.c_str(), &dir, filter, &entry, sizeof entry,
                              &count, FIL_STANDARD);
  if (listed.first != NO_ERROR) return listed;
  APIRET rc;
  do {
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(entry.cchName, std::strlen(entry.achName));
    listed.names.push_back(entry.achName);
    listed.attributes[entry.achName] = entry.attrFile;
    count = 1;
  } while ((rc = DosFindNext(dir, &entry, sizeof entry, &count)) == NO_ERROR);
  listed.end = rc;
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosFindClose(dir), NO_ERROR);
  return listed;
}

// Whether DosOpen opens `path` as the existence test does.
bool FileOpens(const std::string& path) {
  HFILE file = 0;
  ULONG action = 0;
  if (DosOpen(path.c_str(), &file, &action, 0, FILE_NORMAL,
              OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr) != NO_ERROR) {
    return false;
  }
  return DosClose(file) == NO_ERROR;
}

// A directory with an entry of every kind the attributes tell apart.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.Write("T/plain.txt", "x");
    box.Write("T/readonly.txt", "x");
    ASSERT_EQ(chmod(box.Path("T/readonly.txt").c_str(), 0444), 0);
    box.Write("T/.hidden", "x");
    box.MakeDir("T/sub");
    box.MakeDir("T/.hiddendir");
    ASSERT_EQ(mkfifo(box.Path("T/fifo").c_str(), 0644), 0);
    box.MakeSocket("T/sock");
    box.Symlink("missing", "T/dangling");
    box.Symlink("/dev/null", "T/null");
    box.Symlink("plain.txt", "T/link.txt");
    box.Symlink("readonly.txt", "T/linkro");
    box.Symlink("sub", "T/linkdir");
    // Read-only is the owner's write bit clear, whatever the others say.
    box.Write("T/groupwrite.txt", "x");
    ASSERT_EQ(chmod(box.Path("T/groupwrite.txt").c_str(), 0464), 0);
    box.Write("T/PLAIN.DOC", "x");
    box.Symlink("/proc", "T/proc");
    // A name with a backslash would name another file once put into a path.
    box.Write("T/VORDEX\\..\\..\\plain.txt", "x");
  }
  void TearDown() override { host::calls = host::kRealCalls; }

  Sandbox box;
  ScopedEnv drive{"OS2_DRIVE_C", box.root()};
};

TEST_F(ListingTest, AttributesOfEveryKindOfEntry) {
  Listed all = ListAll("C:\\T\\*", kEverything);
  ASSERT_EQ(all.first, NO_ERROR);
  EXPECT_EQ(all.end, ERROR_NO_MORE_FILES);
  EXPECT_EQ(all.attributes, (Entries{
                                {".", FILE_DIRECTORY},
                                {"..", FILE_DIRECTORY},
                                {"plain.txt", FILE_NORMAL},
                                {"readonly.txt", FILE_READONLY},
                                {".hidden", FILE_HIDDEN},
                                {"sub", FILE_DIRECTORY},
                                {".hiddendir", FILE_DIRECTORY | FILE_HIDDEN},
                                {"fifo", FILE_SYSTEM},
                                {"sock", FILE_SYSTEM},
                                {"dangling", FILE_SYSTEM},
                                {"null", FILE_SYSTEM},
                                {"link.txt", FILE_NORMAL},
                                {"linkro", FILE_READONLY},
                                {"linkdir", FILE_DIRECTORY},
                                {"groupwrite.txt", FILE_READONLY},
                                {"PLAIN.DOC", FILE_NORMAL},
                                {"proc", FILE_DIRECTORY | FILE_SYSTEM},
                            }));
}

// What a pattern and an attribute filter select, and the code of the first
// call (ERROR_NO_MORE_FILES when nothing matches).
struct SelectCase {
  const char* name;
  const char* fileSpec;
  ULONG filter;
  Entries listed;
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class SelectTest : public ListingTest,
                   public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectTest, ListsWhatPatternAndFilterSelect) {
  const SelectCase& c = GetParam();
  Listed listed = ListAll(c.fileSpec, c.filter);
  EXPECT_EQ(listed.first, c.listed.empty() ? ERROR_NO_MORE_FILES : NO_ERROR);
  EXPECT_EQ(listed.attributes, c.listed);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, SelectTest,
    ::testing::Values(
        SelectCase{"NormalFilesOnlyReadOnlyIncluded", "C:\\T\\*.*", FILE_NORMAL,
                   {{"plain.txt", FILE_NORMAL},
                    {"readonly.txt", FILE_READONLY},
                    {"groupwrite.txt", FILE_READONLY},
                    {"PLAIN.DOC", FILE_NORMAL},
                    {"link.txt", FILE_NORMAL},
                    {"linkro", FILE_READONLY}}},
        SelectCase{"DirectoriesOnlyNotHiddenOrSystem", "C:\\T\\*.*", kDirectories,
                   {{".", FILE_DIRECTORY},
                    {"..", FILE_DIRECTORY},
                    {"sub", FILE_DIRECTORY},
                    {"linkdir", FILE_DIRECTORY}}},
        SelectCase{"ExtensionWithoutRegardToCase", "c:/t/*.TXT", FILE_NORMAL,
                   {{"plain.txt", FILE_NORMAL},
                    {"readonly.txt", FILE_READONLY},
                    {"groupwrite.txt", FILE_READONLY},
                    {"link.txt", FILE_NORMAL}}},
        SelectCase{"PrefixWithoutRegardToCase", "C:\\T\\PLAIN*.*", FILE_NORMAL,
                   {{"plain.txt", FILE_NORMAL}, {"PLAIN.DOC", FILE_NORMAL}}},
        SelectCase{"NamesNoPathCanHoldAreNotListed", "C:\\T\\VORDEX*.*", FILE_NORMAL,
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A listing leaves out unseen what the name and the type the directory gives
// already rule out; that must never drop an entry the filter lets through.
TEST_F(ListingTest, EntriesLeftOutUnseenCouldNotPass) {
  testing_support::DirStream dir(box.Path("T"));
  ASSERT_TRUE(dir.valid());
  int skipped = 0;
  while (dirent* entry = readdir(dir.get())) {
    auto info = host::DescribeEntry(dirfd(dir.get()), entry->d_name);
    ASSERT_TRUE(info) << entry->d_name;
    // Every filter: any of the selective bits allowed, any of them required.
    for (ULONG allowed = 0; allowed < 8; ++allowed) {
      for (ULONG required = 0; required < 16; ++required) {
        const ULONG filter = (allowed & 1 ? FILE_HIDDEN : 0) |
                             (allowed & 2 ? FILE_SYSTEM : 0) |
                             (allowed & 4 ? FILE_DIRECTORY : 0) |
                             (required & 1 ? FILE_READONLY << 8 : 0) |
                             (required & 2 ? FILE_HIDDEN << 8 : 0) |
                             (required & 4 ? FILE_SYSTEM << 8 : 0) |
                             (required & 8 ? MUST_HAVE_DIRECTORY : 0);
        const bool may = host::MayPassFilter(entry->d_name, entry->d_type, filter);
        if (host::PassesFilter(info->attributes, filter)) {
          EXPECT_TRUE(may) << entry->d_name << " with filter 0x" << std::hex << filter;
        }
        if (!may) ++skipped;
      }
    }
  }
  // And it does leave entries out: files from directory listings and the like.
  EXPECT_GT(skipped, 0);
}

TEST_F(ListingTest, EntriesComeInTheHostsOrder) {
  std::vector<std::string> host;
  {
    testing_support::DirStream dir(box.Path("T"));
    ASSERT_TRUE(dir.valid());
    while (dirent* entry = readdir(dir.get())) {
      // A name no path can hold is never listed.
      if (std::strchr(entry->d_name, '\\') == nullptr) host.push_back(entry->d_name);
    }
  }
  EXPECT_EQ(ListAll("C:\\T\\*", kEverything).names, host);
}

// The first entry of a listing of `fileSpec`, the listing closed again.
FILEFINDBUF3 FirstEntry(const char* fileSpec, ULONG filter) {
  FILEFINDBUF3 entry = {};
  HDIR dir = HDIR_CREATE;
  ULONG count = 1;
  EXPECT_EQ(DosFindFirst(fileSpec, &dir, filter, &entry, sizeof entry, &count,
                         FIL_STANDARD),
            NO_ERROR)
      << fileSpec;
  EXPECT_EQ(DosFindClose(dir), NO_ERROR);
  return entry;
}

TEST_F(ListingTest, EntryCarriesSize) {
  box.Write("T/sized", std::string(1234, 'x'));
  const FILEFINDBUF3 entry = FirstEntry("C:\\T\\SIZED", FILE_NORMAL);
  EXPECT_EQ(entry.cbFile, 1234u);
  EXPECT_STREQ(entry.achName, "sized");
  EXPECT_NE(entry.fdateLastWrite.value, 0);
}

// The date and time of an entry are the local ones of its times, also across
// a change of the zone's offset. This zone's summer time begins and ends at
// seven minutes past the hour (01:07 UTC on 31 March and 27 October 2024),
// so a change falls inside a quarter of an hour.
TEST_F(ListingTest, DatesAndTimesAreLocal) {
  // The C library reads the zone when told to: here, and again once the
  // variable is back as it was.
  struct ReadZoneAgain {
    ~ReadZoneAgain() { tzset(); }
  } readAgain;
  ScopedEnv zone("TZ", "CET-1CEST,M3.5.0/2:07,M10.5.0/3:07");
  tzset();
  struct Case {
    time_t when;
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {1729991219, 2024, 10, 27, 3, 6, 59},  // 01:06:59 UTC, summer time
      {1729991220, 2024, 10, 27, 2, 7, 0},   // 01:07:00 UTC, winter time
      {1711847219, 2024, 3, 31, 2, 6, 59},
      {1711847220, 2024, 3, 31, 3, 7, 0},
      {951825600, 2000, 2, 29, 13, 0, 0},     // a leap day
      {4102444799, 2100, 1, 1, 0, 59, 58},    // past 2099
      {0, 1980, 1, 1, 0, 0, 0},               // before 1980: its first day
  };
  for (const Case& c : cases) {
    const struct timespec times[2] = {{c.when, 0}, {c.when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, box.Path("T/plain.txt").c_str(), times, 0), 0);
    const FILEFINDBUF3 entry = FirstEntry("C:\\T\\plain.txt", FILE_NORMAL);
    const FDATE date = entry.fdateLastWrite;
    const FTIME time = entry.ftimeLastWrite;
    EXPECT_EQ(date.value, (c.year - 1980) << 9 | c.month << 5 | c.day) << c.when;
    if (c.when != 0) {
      EXPECT_EQ(time.value, c.hour << 11 | c.minute << 5 | c.second / 2) << c.when;
    }
  }
}

// While a listing stands at a subdirectory, a path through that name means
// the directory listed, even when another has taken its name since; the next
// entry lets it go.
TEST_F(ListingTest, ThePathsOfTheSubdirectoryListedLastMeanIt) {
  box.Write("L/sub/in-listed", "");
  box.Write("L/newer/in-newer", "");
  FILEFINDBUF3 entry;
  HDIR dir = HDIR_CREATE;
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("C:\\L\\sub", &dir, kDirectories, &entry, sizeof entry, &count,
                         FIL_STANDARD),
            NO_ERROR);
  ASSERT_EQ(rename(box.Path("L/sub").c_str(), box.Path("L/older").c_str()), 0);
  ASSERT_EQ(rename(box.Path("L/newer").c_str(), box.Path("L/sub").c_str()), 0);
  EXPECT_TRUE(FileOpens("C:\\L\\sub\\in-listed"));
  EXPECT_TRUE(FileOpens("C:\\L\\SUB\\in-newer"));  // another text: walked anew
  EXPECT_EQ(DosFindNext(dir, &entry, sizeof entry, &count), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FileOpens("C:\\L\\sub\\in-newer"));
  EXPECT_EQ(DosFindClose(dir), NO_ERROR);
}

// The first lookup in a subdirectory that a listing returned reads it once for
// the name in any case: the same answers as a lookup in a directory walked
// to, including a name as written over others that differ only in case.
TEST_F(ListingTest, LookupsInAListedSubdirectory) {
  box.Write("L/sub/Name", "");
  box.Write("L/sub/nAME", "");
  box.Write("L/sub/other", "");
  box.MakeDir("L/sub/dir");
  struct Case {
    const char* name;
    APIRET rc;
  };
  const Case cases[] = {
      {"nAME", NO_ERROR},  {"name", NO_ERROR},          {"OTHER", NO_ERROR},
      {"missing", ERROR_OPEN_FAILED}, {"dir", ERROR_ACCESS_DENIED},
      {"missing\\x", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    for (bool listed : {true, false}) {
      FILEFINDBUF3 entry;
      HDIR dir = HDIR_CREATE;
      ULONG count = 1;
      if (listed) {
        ASSERT_EQ(DosFindFirst("C:\\L\\SUB", &dir, kDirectories, &entry, sizeof entry,
                               &count, FIL_STANDARD),
                  NO_ERROR);
        ASSERT_STREQ(entry.achName, "sub");
      }
      HFILE file = 0;
      ULONG action = 0;
      const std::string path = std::string("C:\\L\\sub\\") + c.name;
      EXPECT_EQ(DosOpen(path.c_str(), &file, &action, 0, FILE_NORMAL,
                        OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr),
                c.rc)
          << path << (listed ? ", listed" : "");
      if (c.rc == NO_ERROR) {
        struct stat opened, expected;
        ASSERT_EQ(fstat(int(file), &opened), 0);
        // The name as written when it is there, else the first in byte order.
        const char* onDisk = std::string_view(c.name) == "name" ? "Name"
                             : std::string_view(c.name) == "OTHER" ? "other" : c.name;
        ASSERT_EQ(stat(box.Path(std::string("L/sub/") + onDisk).c_str(), &expected), 0);
        EXPECT_EQ(opened.st_ino, expected.st_ino) << path;
        EXPECT_EQ(DosClose(file), NO_ERROR);
      }
      if (listed) {
        EXPECT_EQ(DosFindClose(dir), NO_ERROR);
      }
    }
  }
}

TEST_F(ListingTest, FailuresLeaveNothingOpen) {
  const size_t before = OpenDescriptors();
  FILEFINDBUF3 entry;
  struct Case {
    const char* fileSpec;
    APIRET rc;
  };
  for (const Case& c : {Case{"C:\\T\\nothing*.*", ERROR_NO_MORE_FILES},
                        Case{"C:\\MISSING\\*.*", ERROR_PATH_NOT_FOUND},
                        Case{"C:\\T\\plain.txt\\*.*", ERROR_PATH_NOT_FOUND},
                        Case{"D:\\*.*", ERROR_PATH_NOT_FOUND}}) {
    HDIR dir = HDIR_CREATE;
    ULONG count = 1;
    EXPECT_EQ(DosFindFirst(c.fileSpec, &dir, FILE_NORMAL, &entry, sizeof entry, &count,
                           FIL_STANDARD),
              c.rc)
        << c.fileSpec;
    EXPECT_EQ(dir, HDIR_CREATE) << c.fileSpec;
    EXPECT_EQ(count, 0u) << c.fileSpec;
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ListingTest, ClosingReleasesTheDirectory) {
  const size_t before = OpenDescriptors();
  FILEFINDBUF3 entry;
  HDIR dirs[3];
  for (HDIR& dir : dirs) {
    dir = HDIR_CREATE;
    ULONG count = 1;
    ASSERT_EQ(DosFindFirst("C:\\T\\*.*", &dir, FILE_NORMAL, &entry, sizeof entry,
                           &count, FIL_STANDARD),
              NO_ERROR);
  }
  EXPECT_NE(dirs[0], dirs[1]);
  // One descriptor each, and one of the directory the three hold.
  EXPECT_EQ(OpenDescriptors(), before + 4);
  for (HDIR dir : dirs) EXPECT_EQ(DosFindClose(dir), NO_ERROR);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(DosFindClose(dirs[0]), ERROR_INVALID_HANDLE);
  ULONG count = 1;
  EXPECT_EQ(DosFindNext(dirs[0], &entry, sizeof entry, &count),
            ERROR_INVALID_HANDLE);
}

TEST_F(ListingTest, UnreadableDirectoryFailsTheFirstCall) {
  host::behaviour::HostBehaviour host;
  host.MakeUnreadable(box.Path("T"));
  EXPECT_EQ(ListAll("C:\\T\\*.*", kDirectories).first, ERROR_ACCESS_DENIED);
}

TEST_F(ListingTest, ReadErrorEndsTheListingWithAnotherCode) {
  host::behaviour::HostBehaviour host;
  host.BreakListingAfter(box.Path("T"), 3);
  Listed listed = ListAll("C:\\T\\*", kEverything);
  ASSERT_EQ(listed.first, NO_ERROR);
  EXPECT_EQ(listed.names.size(), 3u);
  EXPECT_NE(listed.end, NO_ERROR);
  EXPECT_NE(listed.end, ERROR_NO_MORE_FILES);
}

// Lists the drive's root until the listing stands at subdirectory `name`,
// as a walk's listing does before it goes into it; the handle in `parent`.
APIRET ListRootUpTo(std::string_view name, HDIR& parent) {
  FILEFINDBUF3 entry;
  ULONG count = 1;
  APIRET rc =
      DosFindFirst("C:\\*", &parent, kDirectories, &entry, sizeof entry, &count, FIL_STANDARD);
  while (rc == NO_ERROR && std::string_view(entry.achName) != name) {
    rc = DosFindNext(parent, &entry, sizeof entry, &count);
  }
  return rc;
}

// The walk's order of calls: the parent's listing returns T, a name looked
// up in T is not there, then T is listed. The listing gives what the
// lookup's read of T gave, and a read that broke off breaks it off alike.
TEST_F(ListingTest, ListingAfterAMissingNameGivesWhatAFreshOneGives) {
  const Listed fresh = ListAll("C:\\T\\*", kEverything);
  struct Case {
    int breakAfter;  // 0: the read does not break
  };
  for (const Case& c : {Case{0}, Case{3}}) {
    SCOPED_TRACE(c.breakAfter);
    host::behaviour::HostBehaviour host;
    if (c.breakAfter > 0) host.BreakListingAfter(box.Path("T"), c.breakAfter);
    HDIR parent = HDIR_CREATE;
    ASSERT_EQ(ListRootUpTo("T", parent), NO_ERROR);
    EXPECT_FALSE(FileOpens("C:\\T\\QZ_-Quib.191"));
    const Listed after = ListAll("C:\\T\\*", kEverything);
    EXPECT_EQ(DosFindClose(parent), NO_ERROR);
    ASSERT_EQ(after.first, NO_ERROR);
    if (c.breakAfter == 0) {
      EXPECT_EQ(after.names, fresh.names);
      EXPECT_EQ(after.attributes, fresh.attributes);
      EXPECT_EQ(after.end, ERROR_NO_MORE_FILES);
    } else {
      EXPECT_EQ(after.names.size(), size_t(c.breakAfter));
      EXPECT_NE(after.end, NO_ERROR);
      EXPECT_NE(after.end, ERROR_NO_MORE_FILES);
    }
  }
}

// A walk names a name in the subdirectory a listing returned last by the
// listing's text and the subdirectory's name; such a path means what any
// other spelling of it means: drive C mapped elsewhere since, a name with
// separators or dots in it, letters in another case.
TEST_F(ListingTest, APathByTheListingsTextMeansWhatItsSpellingMeans) {
  Sandbox other;
  other.Write("T/only-elsewhere", "");
  struct Case {
    const char* path;
    bool remap;  // drive C maps to `other` when the path is opened
    bool opens;
  };
  const Case cases[] = {
      {"C:\\T\\plain.txt", false, true},
      {"C:\\T\\PLAIN.TXT", false, true},
      {"C:\\T\\missing", false, false},
      {"C:\\T\\sub\\..\\plain.txt", false, true},
      {"C:\\T\\only-elsewhere", false, false},
      {"C:\\T\\only-elsewhere", true, true},
      {"C:\\T\\plain.txt", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + std::string(c.remap ? ", drive C elsewhere" : ""));
    HDIR parent = HDIR_CREATE;
    ASSERT_EQ(ListRootUpTo("T", parent), NO_ERROR);
    {
      std::optional<ScopedEnv> elsewhere;
      if (c.remap) elsewhere.emplace("OS2_DRIVE_C", other.root());
      EXPECT_EQ(FileOpens(c.path), c.opens);
    }
    EXPECT_EQ(DosFindClose(parent), NO_ERROR);
  }
}

// The type of the file system mounted at `mountPoint`, from the mount table.
std::string MountedType(const std::string& mountPoint) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  std::string type;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    fields >> id >> parent >> device >> root >> point;
    if (point != mountPoint) continue;
    while (fields >> field && field != "-") {
    }
    fields >> type;  // the last mount there is the one in force
  }
  return type;
}

// Kernel file systems are system directories at their roots only, so a
// search never enters them, wherever a link to them lies.
// As root, in a sticky directory of root's like /tmp: a subdirectory that
// the listing returns, swapped for alice's link to root's directory before
// it is opened, is not entered through the link. A path through its name
// then meets the link, which the lookup does not follow to root's files.
TEST(ListedSubdirectoryTest, ALinkSwappedInBeforeItIsOpenedIsNotEntered) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  Sandbox box;
  ScopedEnv drive("OS2_DRIVE_C", box.root());
  box.MakeDir("shared/sub");
  ASSERT_EQ(chmod(box.Path("shared").c_str(), 01777), 0);
  box.Write("rootdir/secret", "root's");
  box.Symlink(box.Path("rootdir"), "shared/.lure");
  ASSERT_EQ(lchown(box.Path("shared/.lure").c_str(), 4101, 4101), 0);
  static std::string lure;
  lure = box.Path("shared/.lure");
  host::behaviour::HostBehaviour host;
  host.BeforeOpening([](const std::string& dir, const std::string& name) {
    if (name != "sub") return false;
    EXPECT_EQ(rmdir((dir + "/sub").c_str()), 0);
    EXPECT_EQ(std::rename(lure.c_str(), (dir + "/sub").c_str()), 0);
    return true;
  });
  FILEFINDBUF3 entry;
  HDIR dir = HDIR_CREATE;
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("C:\\shared\\*", &dir, kDirectories, &entry, sizeof entry, &count,
                         FIL_STANDARD),
            NO_ERROR);
  while (std::string_view(entry.achName) != "sub") {
    ASSERT_EQ(DosFindNext(dir, &entry, sizeof entry, &count), NO_ERROR);
  }
  EXPECT_FALSE(FileOpens("C:\\shared\\sub\\secret"));
  EXPECT_EQ(DosFindClose(dir), NO_ERROR);
}

TEST(KernelFileSystemTest, RootsAreSystemDirectories) {
  Sandbox box;
  struct Case {
    const char* target;
    ULONG attributes;
  };
  std::vector<Case> cases = {{"/proc", FILE_DIRECTORY | FILE_SYSTEM},
                             {"/proc/self", FILE_DIRECTORY},
                             {"/", FILE_DIRECTORY}};
  for (const char* root : {"/sys", "/dev/pts", "/dev"}) {
    const std::string type = MountedType(root);
    if (type == "sysfs" || type == "devpts" || type == "devtmpfs") {
      cases.push_back({root, FILE_DIRECTORY | FILE_SYSTEM});
    }
  }
  host::Fd dir(open(box.root().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(dir.valid());
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "link" + std::to_string(n++);
    box.Symlink(c.target, name);
    auto info = host::DescribeEntry(dir.get(), name);
    ASSERT_TRUE(info) << c.target;
    EXPECT_EQ(info->attributes, c.attributes) << c.target;
  }
}

// A kernel file system mounted on a directory of the listed one, not reached
// through a link, is a system directory as well.
TEST(KernelFileSystemTest, MountedOnADirectoryIsASystemDirectory) {
  if (MountedType("/proc") != "proc") GTEST_SKIP() << "no /proc here";
  ScopedEnv drive("OS2_DRIVE_X", "/");
  Listed dirs = ListAll("X:\\*", kDirectories);
  ASSERT_EQ(dirs.first, NO_ERROR);
  EXPECT_EQ(dirs.attributes.count("proc"), 0u);
  EXPECT_EQ(dirs.attributes.count("etc"), 1u);
  Listed all = ListAll("X:\\*", kEverything);
  EXPECT_EQ(all.attributes["proc"], FILE_DIRECTORY | FILE_SYSTEM);
  EXPECT_EQ(all.attributes["etc"], FILE_DIRECTORY);
  // Asked for system directories only, it is there.
  Listed system =
      ListAll("X:\\*", FILE_DIRECTORY | FILE_SYSTEM | FILE_SYSTEM << 8);
  EXPECT_EQ(system.attributes.count("proc"), 1u);
  EXPECT_EQ(system.attributes.count("etc"), 0u);
}

}  // namespace
