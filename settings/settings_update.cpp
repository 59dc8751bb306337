#include "settings/settings_update.h"

#include <new>
#include <string>
#include <system_error>

#include "platform/os2.h"
#include "platform/runtime.h"
#include "settings/settings_scan.h"

namespace {

constexpr size_t kWorkBufferSize = 4096;

// Removes the scratch file on every way out, unless it has been put in place.
class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    if (!name_.empty()) rt::Remove(name_);
  }
  void Own(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }
  void Release() { name_.clear(); }

 private:
  std::string name_;
};

// Creates the scratch file under the first free temporary name. Another
// process may take a name between its choice and the open; that name is
// skipped like one that existed before.
const char* OpenScratch(ScratchFile& scratch, rt::TextStream& stream) {
  for (;;) {
    std::string name;
    if (!rt::TempName(name)) return messages::kTempFileFailed;
    std::error_code ec;
    stream = rt::Open(name, rt::Mode::CreateUpdate, rt::Share::DenyNone, ec);
    if (stream) {
      scratch.Own(std::move(name));
      return nullptr;
    }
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
  rt::TextStream out;
  if (const char* failure = OpenScratch(scratch, out)) return failure;

  const LineNumber keyLine = FindKey(*settings, sectionLine, key, line);
  if (keyLine < 0) return messages::kKeyNotFound;

  if (!CopyWithReplacement(*settings, *out, keyLine, key, value, line)) {
    return messages::kFileWriteFailed;
  }
  // A read that failed would leave the copy short: it must not replace the
  // file.
  if (rt::Failed(*settings)) return messages::kFileWriteFailed;
  if (rt::Close(std::move(out))) return messages::kFileWriteFailed;
  if (rt::ReplaceFile(scratch.name(), settingsPath)) {
    return messages::kFileWriteFailed;
  }
  scratch.Release();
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
