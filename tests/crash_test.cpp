// Runs of the program on a large settings file, killed at random moments.
// After every kill the settings file is the input with the first k of the
// five updates applied, for some k: never missing, never partial. SIGKILL may
// leave scratch files, but only under names the next run skips; SIGINT and
// SIGTERM leave nothing.
//
// VORDEX_CRASH_KILLS (SIGKILLs per layout, default 15), VORDEX_CRASH_
// INTERRUPTS (SIGINTs and SIGTERMs per layout, default 6), VORDEX_CRASH_MIB
// (the file's size, default 32) and VORDEX_CRASH_SEED make longer runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_sandbox.h"
#include "tests/support/scratch_names.h"
#include "tests/support/tree.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::Tree;

long Setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

// The key lines of the input and what each of the five updates makes of
// them, in the order a run applies them.
const std::pair<std::string, std::string> kUpdates[] = {
    {"DictPath=A:\\\r\n", "DictPath=C:\\APP\r\n"},
    {"DocPath=A:\\DOCS\r\n", "DocPath=C:\\APP\r\n"},
    {"MacroPath=A:\\MACROS\r\n", "MacroPath=C:\\APP\r\n"},
    {"Measurement=INCH\r\n", "Measurement=MM\r\n"},
    {"Size=LETTER\r\n", "Size=A4\r\n"},
};

// CR LF throughout and a line end at the end, so that a rewrite changes
// nothing but the key lines. The [Page] section comes last, so that every
// pass reads the whole file.
std::string LargeInput(size_t bytes) {
  std::string text = "; Settings of the word processor\r\n[Preferences]\r\n";
  for (int i = 0; i < 4; ++i) text += kUpdates[i].first;
  text += "[Recent]\r\n";
  char line[128];
  for (long n = 0; text.size() < bytes; ++n) {
    std::snprintf(line, sizeof line,
                  "File%08ld=D:\\DOCUMENTS\\LETTERS\\%08ld.DOC ; opened often\r\n",
                  n, n);
    text += line;
  }
  text += "[Page]\r\n";
  text += kUpdates[4].first;
  text += "Orientation=PORTRAIT\r\n";
  return text;
}

// Digests of the input with the first k updates applied, for k = 0..5.
std::vector<size_t> ValidStates(const std::string& input) {
  std::vector<size_t> states{std::hash<std::string>()(input)};
  std::string state = input;
  for (const auto& [before, after] : kUpdates) {
    size_t at = state.find(before);
    state.replace(at, before.size(), after);
    states.push_back(std::hash<std::string>()(state));
  }
  return states;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
}


struct CrashLayout {
  const char* name;
  bool scratchOnAnotherFileSystem;
};

void PrintTo(const CrashLayout& layout, std::ostream* out) { *out << layout.name; }

class CrashTest : public ::testing::TestWithParam<CrashLayout> {
 protected:
  void SetUp() override {
    const size_t size = size_t(Setting("VORDEX_CRASH_MIB", 32)) << 20;
    // SIGKILL does not lose what the kernel holds, so the disk's own timing
    // adds nothing here: the sandbox lives in memory where there is room
    // for the file, a killed run's copies and the next run's.
    box_ = std::make_unique<testing_support::ProgramSandbox>(
        testing_support::MemoryBase(8 * size));
    if (GetParam().scratchOnAnotherFileSystem) {
      other_ = std::make_unique<Sandbox>();
      if (!testing_support::OnDifferentFileSystems(box_->root(),
                                                   other_->root())) {
        GTEST_SKIP() << "no second file system for the scratch file";
      }
    }
    input_ = LargeInput(size);
    states_ = ValidStates(input_);
    box_->Write("c/APP/VORDEX.INI", input_);
    tmp_ = other_ ? other_->Path("tmp") : box_->Path("tmp");
    fs::create_directories(tmp_);
    env_ = box_->Env();
    env_["TMP"] = tmp_;
  }

  std::string SettingsFile() const { return box_->Path("c/APP/VORDEX.INI"); }

  testing_support::Started Start() const {
    return box_->Start({VORDEX_BINARY, "C:\\APP"}, env_);
  }

  // k for the state the settings file is in, or -1.
  int State() const {
    const size_t digest = std::hash<std::string>()(ReadFile(SettingsFile()));
    for (size_t k = 0; k < states_.size(); ++k) {
      if (digest == states_[k]) return int(k);
    }
    return -1;
  }

  // What is in the scratch directory and beside the settings file, apart
  // from the settings file itself.
  Tree Leftovers() const {
    Tree tree = Tree::Of(tmp_);
    tree.Add(Tree::Of(box_->Path("c/APP")));
    return tree;
  }

  std::unique_ptr<testing_support::ProgramSandbox> box_;
  std::unique_ptr<Sandbox> other_;
  std::string tmp_;
  std::string input_;
  std::vector<size_t> states_;  // digests of the valid states
  testing_support::Environment env_;
};

TEST_P(CrashTest, AKilledRunLeavesAValidStateAndOnlyForeignNames) {
  // A clean run first: how long a whole run takes, and that it ends in the
  // state with every update applied.
  auto begin = std::chrono::steady_clock::now();
  testing_support::RunResult clean = Wait(Start());
  const auto whole = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(clean.err, "");
  ASSERT_EQ(State(), 5);

  const long seed = Setting("VORDEX_CRASH_SEED", std::random_device()());
  std::mt19937 random(static_cast<unsigned>(seed));
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
  std::map<int, int> seen;
  long leftovers = 0;
  const long kills = Setting("VORDEX_CRASH_KILLS", 15);
  const long interrupts = Setting("VORDEX_CRASH_INTERRUPTS", 6);
  for (long i = 0; i < kills + interrupts; ++i) {
    const int signal = i < kills ? SIGKILL : (i % 2 == 0 ? SIGINT : SIGTERM);
    const char* name = sigabbrev_np(signal);
    WriteFile(SettingsFile(), input_);
    // Holds what the run before this one left.
    const Tree before = Leftovers();
    testing_support::Started run = Start();
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(run.pid, signal);
    testing_support::RunResult ended = Wait(run);
    // A run that ended before the signal came ends as usual.
    EXPECT_TRUE(ended.exitCode == 1 || ended.exitCode == 128 + signal)
        << ended.exitCode << " " << ended.err;

    const int state = State();
    ++seen[state];
    EXPECT_NE(state, -1) << "after SIG" << name << " (seed " << seed
                         << "): the settings file is "
                         << (ReadFile(SettingsFile()) == "<missing>"
                                 ? "missing"
                                 : "no valid state");
    for (const std::string& change :
         Tree::Differences(before, Leftovers(), SettingsFile())) {
      // What an earlier run left is not this run's to touch.
      const bool added = change.rfind("added ", 0) == 0;
      const std::string file = fs::path(change).filename().string();
      if (added && signal == SIGKILL &&
          (testing_support::IsScratchName(file) || testing_support::IsBesideName(file))) {
        ++leftovers;
        continue;
      }
      ADD_FAILURE() << "SIG" << name << ": " << change << " (seed " << seed
                    << ")";
    }
    // Only the newest leftovers stay, for the next run to meet.
    for (const std::string& path : before.Paths()) {
      if (path != SettingsFile()) fs::remove(path);
    }
  }
  EXPECT_TRUE(box_->List("cwd").empty());

  // A whole run after a kill still applies every update.
  testing_support::RunResult last = Wait(Start());
  EXPECT_EQ(last.err, "");
  EXPECT_EQ(State(), 5);

  std::cout << "[ figures  ] " << GetParam().name << ": "
            << (input_.size() >> 20) << " MiB, a whole run "
            << std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()
            << " ms, " << kills << " SIGKILL and " << interrupts
            << " SIGINT/SIGTERM (seed " << seed << "), " << leftovers
            << " files left by SIGKILL; states after them:";
  for (const auto& [state, count] : seen) {
    std::cout << " k=" << state << ":" << count;
  }
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CrashTest,
    ::testing::Values(CrashLayout{"ScratchBesideTheSettings", false},
                      CrashLayout{"ScratchOnAnotherFileSystem", true}),
    [](const ::testing::TestParamInfo<CrashLayout>& info) {
      return std::string(info.param.name);
    });

}  // namespace
