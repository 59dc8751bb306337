#include "settings/settings_update.h"

#include <new>
#include <string>
#include <system_error>

#include "platform/os2.h"
#include "platform/report.h"
#include "platform/runtime.h"
#include "settings/settings_scan.h"

namespace {

constexpr size_t kWorkBufferSize = 4096;

// The scratch file, removed on every way out unless it has been put in place.
class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { rt::Discard(std::move(stream)); }

  rt::TextStream stream;
};

// Creates the scratch file under the first free temporary name.
const char* OpenScratch(ScratchFile& scratch, std::error_code& ec) {
  scratch.stream = rt::CreateTempFile(ec);
  if (scratch.stream) return nullptr;
  return ec == std::errc::file_exists ? messages::kTempFileFailed
                                      : messages::kTempOpenFailed;
}

// Writes every line of `settings` to `out`, line `keyLine` as key=value. The
// lines around it are copied in blocks: they are most of the file. False when
// the key's line was not reached: the file ended early (another program cut
// it meanwhile) or a read failed, and the copy must not replace the file.
bool CopyWithReplacement(rt::TextFile& settings, rt::TextFile& out,
                         LineNumber keyLine, std::string_view key,
                         std::string_view value, std::string& line) {
  rt::Rewind(settings);
  if (!rt::CopyLines(settings, out, keyLine - 1)) return false;
  // Read by the same rules as FindKey read it, so this is the line it found.
  if (!ReadSettingsLine(settings, line)) return false;
  rt::Write(out, key);
  rt::Write(out, "=");
  rt::Write(out, value);
  rt::Write(out, "\n");
  rt::CopyRest(settings, out);
  return true;
}

// How one update ended: the message of its failure (nullptr when it
// landed), and for the report, why, or the line it set.
struct Outcome {
  const char* failure = nullptr;
  std::string cause;
  LineNumber keyLine = -1;
};

Outcome Failure(const char* message, std::string cause) {
  return {message, std::move(cause), -1};
}

std::string Quoted(std::string_view section) {
  return "[" + std::string(section) + "]";
}

// One update. Everything it takes is released by the time it returns, so
// the box comes after.
Outcome Update(std::string_view section, std::string_view key,
               std::string_view value, std::string_view settingsPath,
               std::string& line, rt::DirectoryHolds& holds) {
  std::error_code ec;
  // Declared first so that it goes last: the lock on the settings file is
  // held until the new content is in place.
  rt::TextStream settings =
      rt::Open(settingsPath, rt::Mode::ReadUpdate, rt::Share::DenyWrite, ec);
  if (!settings) return Failure(messages::kFileOpenFailed, rt::Describe(ec));
  holds.Keep(*settings);

  const LineNumber sectionLine = FindSection(*settings, section, line);
  if (sectionLine < 0) {
    return Failure(messages::kSectionNotFound, "no section " + Quoted(section));
  }
  const std::string keyMissing =
      "no line \"" + std::string(key) + "=\" in " + Quoted(section);

  // A dry run looks the key up and stops there: no scratch file is made.
  if (rt::DryRun()) {
    const LineNumber keyLine = FindKey(*settings, sectionLine, key, line);
    if (keyLine < 0) return Failure(messages::kKeyNotFound, keyMissing);
    return {nullptr, "", keyLine};
  }

  ScratchFile scratch;
  if (const char* failure = OpenScratch(scratch, ec)) {
    return Failure(failure, failure == messages::kTempFileFailed
                                ? "no scratch file name is free"
                                : "the scratch file: " + rt::Describe(ec));
  }
  rt::TextFile& out = *scratch.stream;
  holds.Keep(out);

  const LineNumber keyLine = FindKey(*settings, sectionLine, key, line);
  if (keyLine < 0) return Failure(messages::kKeyNotFound, keyMissing);

  if (!CopyWithReplacement(*settings, out, keyLine, key, value, line)) {
    return Failure(messages::kFileWriteFailed, "the file was cut short meanwhile");
  }
  // A read that failed would leave the copy short: it must not replace the
  // file.
  if (rt::Failed(*settings)) {
    return Failure(messages::kFileWriteFailed, "a read of the file failed");
  }
  // In the place of the very file that was opened and searched, through the
  // directory it was found in: the path is not looked up again.
  if (std::error_code replaced = rt::ReplaceFile(out, *settings)) {
    return Failure(messages::kFileWriteFailed, rt::Describe(replaced));
  }
  return {nullptr, "", keyLine};
}

// One line of the report for an update that ended as `outcome`.
void ReportOutcome(std::string_view section, std::string_view key,
                   std::string_view value, const Outcome& outcome) {
  std::string text = Quoted(section) + " " + std::string(key) + ": ";
  if (outcome.failure != nullptr) {
    text += "not set: " + std::string(outcome.failure);
    if (!outcome.cause.empty()) text += " (" + outcome.cause + ")";
  } else {
    text += "line " + std::to_string(outcome.keyLine) +
            (rt::DryRun() ? " would be set to " : " set to ") + std::string(value);
  }
  rt::Report(text);
}

}  // namespace

void UpdateSettingsKey(std::string_view section, std::string_view key,
                       std::string_view value, std::string_view settingsPath) {
  rt::DirectoryHolds holds;
  UpdateSettingsKey(section, key, value, settingsPath, holds);
}

void UpdateSettingsKey(std::string_view section, std::string_view key,
                       std::string_view value, std::string_view settingsPath,
                       rt::DirectoryHolds& holds) {
  Outcome outcome;
  try {
    // The work buffer: the line buffer, grown further for longer lines.
    std::string line;
    line.reserve(kWorkBufferSize);
    outcome = Update(section, key, value, settingsPath, line, holds);
  } catch (const std::bad_alloc&) {
    outcome = Failure(messages::kNoMemory, "");
  }
  if (rt::Reporting()) ReportOutcome(section, key, value, outcome);
  if (outcome.failure != nullptr) ReportError(outcome.failure);
}
