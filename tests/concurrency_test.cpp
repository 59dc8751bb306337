// Many runs at once on one settings file, each with its own installation
// directory (whose VORDEX.INI is a symbolic link to the shared file). The
// file is whole at every moment, every update lands or is reported, and no
// run edits a version another run has already replaced.
//
// VORDEX_CONCURRENT_ROUNDS (default 20) sets how often 16 runs start at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/setup.h"
#include "platform/host/host_calls.h"
#include "settings/settings_update.h"
#include "tests/support/program_sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::Sandbox;

constexpr int kRuns = 16;

long Rounds() {
  const char* value = std::getenv("VORDEX_CONCURRENT_ROUNDS");
  return value != nullptr && *value != '\0' ? std::atol(value) : 20;
}

// CR LF throughout, so that a rewrite changes only the key lines. The
// trailing Ctrl-Z makes the first run of a round also cut the file on open,
// by putting a copy without it in place: a version of its own.
const std::vector<std::string> kLines = {
    "; Settings of the word processor", "[Preferences]", "DictPath=A:\\",
    "DocPath=A:\\DOCS", "MacroPath=A:\\MACROS", "Measurement=INCH",
    "AutoSave=10", "", "[Page]", "Size=LETTER", "Orientation=PORTRAIT",
};
// The line of each of the five settings, in the order a run applies them.
constexpr int kKeyLine[] = {2, 3, 4, 5, 9};
static_assert(std::size(kKeyLine) == kSettings.size(), "a line of the input for each setting");

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string Input() { return Join(kLines) + "\x1a"; }

std::string InstallDir(int run) {
  char name[16];
  std::snprintf(name, sizeof name, "C:\\INST%02d", run);
  return name;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The shared settings file and one installation directory per run.
class SharedSettings {
 public:
  SharedSettings() {
    box_.Write("c/shared/VORDEX.INI", Input());
    for (int run = 0; run < kRuns; ++run) {
      const std::string dir = "c/" + InstallDir(run).substr(3);
      box_.MakeDir(dir);
      fs::create_symlink("../shared/VORDEX.INI", box_.Path(dir + "/VORDEX.INI"));
    }
  }

  const testing_support::ProgramSandbox& box() const { return box_; }
  std::string File() const { return box_.Path("c/shared/VORDEX.INI"); }
  void Reset() const { box_.Write("c/shared/VORDEX.INI", Input()); }
  testing_support::Environment Env() const { return box_.Env(); }


  // What is wrong with a content of the file seen at some moment: every
  // line but the key lines as in the input, each key line with the input's
  // value or one a run writes.
  static std::string Problem(const std::string& content) {
    if (content == Input()) return "";
    std::vector<std::string> lines = Lines(content);
    if (content.size() < 2 || content.substr(content.size() - 2) != "\r\n" ||
        lines.size() != kLines.size()) {
      return "not whole: \"" + content + "\"";
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == kLines[i]) continue;
      const int update = KeyIndex(int(i));
      if (update < 0 || !Written(update, lines[i])) {
        return "line " + std::to_string(i + 1) + " is \"" + lines[i] + "\"";
      }
    }
    return "";
  }

  // True when `line` is what some run writes for update `update`.
  static bool Written(int update, const std::string& line) {
    for (int run = 0; run < kRuns; ++run) {
      if (line == Line(update, InstallDir(run))) return true;
    }
    return false;
  }

  // The line update `update` writes for installation directory `dir`.
  static std::string Line(int update, const std::string& dir) {
    const KeySetting& setting = kSettings[size_t(update)];
    return std::string(setting.key) + "=" + std::string(setting.ValueFor(dir));
  }

  static int KeyIndex(int line) {
    for (int update = 0; update < int(kSettings.size()); ++update) {
      if (kKeyLine[update] == line) return update;
    }
    return -1;
  }

 private:
  testing_support::ProgramSandbox box_{testing_support::MemoryBase()};
};

// Reads the file over and over while it lives and keeps the first problem.
class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        std::string problem = SharedSettings::Problem(ReadFile(path_));
        ++reads_;
        if (!problem.empty() && problem_.empty()) problem_ = problem;
      }
    });
  }
  // Stops; the reads made and the first problem seen.
  std::string Stop(long& reads) {
    stop_.store(true);
    thread_.join();
    reads = reads_;
    return problem_;
  }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  long reads_ = 0;
  std::string problem_;
  std::thread thread_;
};

TEST(Concurrency, SixteenRunsAtOnceKeepTheFileWholeAndLoseNoUpdate) {
  SharedSettings shared;
  long reads = 0, runs = 0;
  for (long round = 0; round < Rounds(); ++round) {
    shared.Reset();
    Reader reader(shared.File());
    std::vector<testing_support::Started> started;
    for (int run = 0; run < kRuns; ++run) {
      started.push_back(testing_support::Start(
          {VORDEX_BINARY, InstallDir(run)}, shared.Env(), shared.box().cwd()));
    }
    for (int run = 0; run < kRuns; ++run) {
      testing_support::RunResult result = Wait(started[size_t(run)]);
      ++runs;
      EXPECT_EQ(result.exitCode, 1);
      // Nothing fails for a run that has to wait for another.
      EXPECT_EQ(result.err, "") << "round " << round << ", " << InstallDir(run);
    }
    long roundReads = 0;
    std::string problem = reader.Stop(roundReads);
    reads += roundReads;
    EXPECT_EQ(problem, "") << "round " << round;

    // Each key holds a value a run wrote: every update applied, the last of
    // each key last.
    std::vector<std::string> lines = Lines(ReadFile(shared.File()));
    ASSERT_EQ(lines.size(), kLines.size());
    for (int update = 0; update < int(kSettings.size()); ++update) {
      EXPECT_TRUE(SharedSettings::Written(update, lines[size_t(kKeyLine[update])]))
          << lines[size_t(kKeyLine[update])];
    }
    EXPECT_TRUE(shared.box().List("tmp").empty());
    EXPECT_EQ(shared.box().List("c/shared"), std::vector<std::string>{"VORDEX.INI"});
  }
  std::cout << "[ figures  ] " << Rounds() << " rounds of " << kRuns
            << " runs at once: " << runs << " runs, " << reads
            << " reads of the file while they ran\n";
}

TEST(Concurrency, AProgramHoldingTheFileOpenForWritingStillStopsEveryRun) {
  SharedSettings shared;
  int writer = open(shared.File().c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  // Where the host cannot tell (no leases here), the runs cannot either.
  int probe = open(shared.File().c_str(), O_RDONLY);
  const bool leases = fcntl(probe, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
  close(probe);
  if (!leases) {
    close(writer);
    GTEST_SKIP() << "the file system does not tell who has a file open";
  }
  std::vector<testing_support::Started> started;
  for (int run = 0; run < kRuns; ++run) {
    started.push_back(shared.box().Start({VORDEX_BINARY, InstallDir(run)}, shared.Env()));
  }
  for (const auto& run : started) {
    EXPECT_EQ(testing_support::BoxesShown(Wait(run).err),
              testing_support::Boxes("File open failed.", kSettings.size()));
  }
  close(writer);
  EXPECT_EQ(ReadFile(shared.File()), Input());
}

// The same, inside this process's children, with every rename of the
// settings file recorded: which version it replaced, which it put in place,
// and with what content. The versions must form one chain from the input
// to the final file, each the one before with exactly its update applied:
// a run that edited a version another had replaced would fork the chain.
namespace chain {

struct Version {
  int run = -1;
  int update = -1;
  bool cut = false;  // the Ctrl-Z cut on open, no update
  ino_t replaced = 0;
  ino_t installed = 0;
  std::string content;
};

int run = -1;
int update = -1;
std::string logDir;
std::vector<int> pinned;  // keeps every version's inode from being reused

int RecordingRename(int fromDir, const char* from, int toDir, const char* to) {
  struct stat source, target;
  const bool known = fstatat(fromDir, from, &source, 0) == 0 &&
                     fstatat(toDir, to, &target, 0) == 0;
  const int pin = openat(fromDir, from, O_RDONLY | O_CLOEXEC);
  std::string content;
  if (pin >= 0) {
    char buffer[4096];
    ssize_t got;
    off_t at = 0;
    while ((got = pread(pin, buffer, sizeof buffer, at)) > 0) {
      content.append(buffer, size_t(got));
      at += got;
    }
  }
  int rc = host::kRealCalls.renameat(fromDir, from, toDir, to);
  if (rc == 0 && known) {
    pinned.push_back(pin);
    // A copy made beside the file is the cut of the Ctrl-Z (the scratch
    // files of the updates lie in TMP).
    const bool cut = std::string_view(from).ends_with(".new");
    std::ofstream log(logDir + "/" + std::to_string(run) + "-" +
                          std::to_string(update) + (cut ? "-cut" : ""),
                      std::ios::binary);
    log << target.st_ino << " " << source.st_ino << "\n" << content;
  } else if (pin >= 0) {
    close(pin);
  }
  return rc;
}

Version ReadVersion(const fs::path& path) {
  Version version;
  std::sscanf(path.filename().c_str(), "%d-%d", &version.run, &version.update);
  version.cut = path.filename().string().ends_with("-cut");
  std::ifstream in(path, std::ios::binary);
  in >> version.replaced >> version.installed;
  in.get();
  version.content = std::string(std::istreambuf_iterator<char>(in), {});
  return version;
}

}  // namespace chain

TEST(Concurrency, EveryUpdateAppliesToTheVersionBeforeIt) {
  SharedSettings shared;
  testing_support::ScopedEnvironment env(shared.Env());
  long versions = 0;
  for (long round = 0; round < Rounds(); ++round) {
    shared.Reset();
    Sandbox logs;
    chain::logDir = logs.root();
    const int initial = open(shared.File().c_str(), O_RDONLY);
    struct stat st;
    fstat(initial, &st);
    const ino_t first = st.st_ino;

    int go[2], done[2], end[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    ASSERT_EQ(pipe(end), 0);
    std::vector<pid_t> children;
    for (int run = 0; run < kRuns; ++run) {
      pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        close(end[1]);
        char byte;
        if (read(go[0], &byte, 1) < 0) _exit(2);  // all start at once
        chain::run = run;
        host::calls.renameat = chain::RecordingRename;
        const std::string dir = InstallDir(run);
        const std::string path = SettingsPathFor(dir);
        std::string boxes;
        for (const KeySetting& setting : kSettings) {
          ++chain::update;
          ::testing::internal::CaptureStderr();
          UpdateSettingsKey(setting.section, setting.key, setting.ValueFor(dir), path);
          boxes += ::testing::internal::GetCapturedStderr();
        }
        std::ofstream(logs.root() + "/boxes-" + std::to_string(run)) << boxes;
        if (write(done[1], "x", 1) < 0) _exit(2);
        // Stays until the parent has looked, so no inode is reused.
        while (read(end[0], &byte, 1) > 0) {
        }
        _exit(0);
      }
      children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // go
    for (int run = 0; run < kRuns; ++run) {
      char byte;
      ASSERT_EQ(read(done[0], &byte, 1), 1);
    }

    // Every update of every run either left a version or showed a box.
    std::map<ino_t, chain::Version> byReplaced;
    std::set<std::pair<int, int>> landed;
    for (const auto& entry : fs::directory_iterator(logs.root())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("boxes-", 0) == 0) {
        EXPECT_EQ(ReadFile(entry.path()), "") << name;
        continue;
      }
      chain::Version version = chain::ReadVersion(entry.path());
      if (!version.cut) landed.insert({version.run, version.update});
      auto [at, fresh] = byReplaced.emplace(version.replaced, version);
      EXPECT_TRUE(fresh) << "runs " << at->second.run << " and " << version.run
                         << " both replaced the same version";
    }
    EXPECT_EQ(landed.size(), size_t(kRuns * 5));

    // One chain from the input to the final file.
    std::vector<std::string> lines = kLines;
    ino_t current = first;
    size_t length = 0;
    for (auto it = byReplaced.find(current); it != byReplaced.end();
         it = byReplaced.find(current)) {
      const chain::Version& version = it->second;
      if (!version.cut) {
        lines[size_t(kKeyLine[version.update])] =
            SharedSettings::Line(version.update, InstallDir(version.run));
      }
      EXPECT_EQ(version.content, Join(lines))
          << "run " << version.run << ", update " << version.update + 1;
      current = version.installed;
      ++length;
    }
    EXPECT_EQ(length, byReplaced.size()) << "versions off the chain";
    EXPECT_EQ(ReadFile(shared.File()), Join(lines));
    stat(shared.File().c_str(), &st);
    EXPECT_EQ(st.st_ino, current);
    versions += long(length);

    close(end[1]);
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(done[0]);
    close(done[1]);
    close(end[0]);
    close(initial);
  }
  std::cout << "[ figures  ] " << Rounds() << " rounds of " << kRuns
            << " runs at once in child processes: " << versions
            << " versions, one chain each round\n";
}

}  // namespace
