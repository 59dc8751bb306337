// Fuzzes a whole key update on settings files of any bytes. After each one
// the file is either the input with exactly the key's line replaced and every
// line end made CR LF, or, with the one box the rules call for, the input
// as it was (less a final Ctrl-Z, which opening it for update removes); and
// nothing is left beside it or in the scratch directory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/captured_stderr.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/settings_model.h"
#include "settings/settings_update.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedEnv;

constexpr char kSettingsPath[] = "C:\\APP\\VORDEX.INI";
constexpr char kSettingsFile[] = "drive/APP/VORDEX.INI";
// The runtime numbers the scratch names of a process with five digits.
constexpr unsigned long kScratchNames = 100000;

struct Workspace {
  Workspace() {
    box.MakeDir("drive/APP");
    box.MakeDir("tmp");
  }
  Sandbox box;
  ScopedEnv drive{"OS2_DRIVE_C", box.Path("drive")};
  ScopedEnv tmp{"TMP", box.Path("tmp")};
  ScopedEnv console{"OS2_MESSAGEBOX", "console"};
};

// The lines of a file written with CR LF line ends; every LF must have its CR.
std::vector<std::string> WrittenLines(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    const std::size_t lf = file.find('\n', start);
    FUZZ_CHECK(lf != std::string::npos);  // the last line has its line end
    FUZZ_CHECK(lf > start && file[lf - 1] == '\r');
    lines.push_back(file.substr(start, lf - 1 - start));
    start = lf + 1;
  }
  return lines;
}

void CheckOneLineReplaced(const std::vector<std::string>& before,
                          const std::string& after, std::size_t index,
                          const std::string& replacement) {
  const std::vector<std::string> lines = WrittenLines(after);
  FUZZ_CHECK(lines.size() == before.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i] == (i == index ? replacement : before[i]));
  }
}

// The message the update must give, or "" for none.
std::string ExpectedMessage(const fuzzing::Location& want,
                            unsigned long scratchNamesTaken) {
  if (want.section < 0) return messages::kSectionNotFound;
  if (scratchNamesTaken > kScratchNames) return messages::kTempFileFailed;
  if (want.key < 0) return messages::kKeyNotFound;
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Workspace space;
  static unsigned long scratchNamesTaken = 0;
  const Sandbox& box = space.box;

  const fuzzing::SettingsInput input = fuzzing::ParseSettingsInput(data, size);
  box.Write(kSettingsFile, input.file);
  const std::string opened = fuzzing::OpenedForUpdate(input.file);
  const std::vector<std::string> lines = fuzzing::ReadLines(opened);
  const fuzzing::Location want =
      fuzzing::Locate(lines, input.section, input.key);
  // Every update that finds its section takes the next scratch name.
  if (want.section > 0) ++scratchNamesTaken;

  fuzzing::CapturedStderr capture;
  UpdateSettingsKey(input.section, input.key, input.value, kSettingsPath);
  const std::string boxes = capture.Take();
  const std::string after = box.Read(kSettingsFile);

  const std::string message = ExpectedMessage(want, scratchNamesTaken);
  if (message.empty()) {
    FUZZ_CHECK(boxes.empty());
    CheckOneLineReplaced(lines, after, std::size_t(want.key - 1),
                         input.key + "=" + input.value);
  } else {
    FUZZ_CHECK(boxes == "Error: " + message + "\n");
    FUZZ_CHECK(after == opened);
  }
  FUZZ_CHECK(box.List("tmp").empty());
  FUZZ_CHECK(box.List("drive/APP") == std::vector<std::string>{"VORDEX.INI"});
  return 0;
}
