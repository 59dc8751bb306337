#include "settings/settings_update.h"

#include <new>
#include <string>
#include <system_error>

#include "platform/os2.h"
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

// Creates the scratch file under the first free temporary name. Another
// process may take a name between its choice and the open; that name is
// skipped like one that existed before.
const char* OpenScratch(ScratchFile& scratch) {
  for (;;) {
    std::string name;
    if (!rt::TempName(name)) return messages::kTempFileFailed;
    std::error_code ec;
    scratch.stream =
        rt::Open(name, rt::Mode::CreateUpdate, rt::Share::DenyNone, ec);
    if (scratch.stream) return nullptr;
    if (ec != std::errc::file_exists) return messages::kTempOpenFailed;
  }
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

// One update; returns the message of its failure, or nullptr. Everything it
// takes is released by the time it returns, so the box comes after.
const char* Update(std::string_view section, std::string_view key,
                   std::string_view value, std::string_view settingsPath,
                   std::string& line) {
  std::error_code ec;
  // Declared first so that it goes last: the lock on the settings file is
  // held until the new content is in place.
  rt::TextStream settings =
      rt::Open(settingsPath, rt::Mode::ReadUpdate, rt::Share::DenyWrite, ec);
  if (!settings) return messages::kFileOpenFailed;

  const LineNumber sectionLine = FindSection(*settings, section, line);
  if (sectionLine < 0) return messages::kSectionNotFound;

  ScratchFile scratch;
  if (const char* failure = OpenScratch(scratch)) return failure;
  rt::TextFile& out = *scratch.stream;

  const LineNumber keyLine = FindKey(*settings, sectionLine, key, line);
  if (keyLine < 0) return messages::kKeyNotFound;

  if (!CopyWithReplacement(*settings, out, keyLine, key, value, line)) {
    return messages::kFileWriteFailed;
  }
  // A read that failed would leave the copy short: it must not replace the
  // file.
  if (rt::Failed(*settings)) return messages::kFileWriteFailed;
  // In the place of the very file that was opened and searched, through the
  // directory it was found in: the path is not looked up again.
  if (rt::ReplaceFile(out, *settings)) return messages::kFileWriteFailed;
  return nullptr;
}

}  // namespace

void ReportError(const char* text) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "Error", 0, MB_OK);
}

void UpdateSettingsKey(std::string_view section, std::string_view key,
                       std::string_view value, std::string_view settingsPath) {
  const char* failure = nullptr;
  try {
    // The work buffer: the line buffer, grown further for longer lines.
    std::string line;
    line.reserve(kWorkBufferSize);
    failure = Update(section, key, value, settingsPath, line);
  } catch (const std::bad_alloc&) {
    failure = messages::kNoMemory;
  }
  if (failure != nullptr) ReportError(failure);
}
