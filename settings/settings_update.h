// Setting one key of one section of the settings file, by a complete rewrite.
#pragma once

#include <string_view>

#include "platform/runtime.h"

// The message of each way an update can fail, as the user sees it.
namespace messages {
inline constexpr const char kNoMemory[] = "No memory.";
inline constexpr const char kFileOpenFailed[] = "File open failed.";
inline constexpr const char kSectionNotFound[] = "Section not found.";
inline constexpr const char kTempFileFailed[] = "Temp file failed.";
inline constexpr const char kTempOpenFailed[] = "Temp open failed.";
inline constexpr const char kKeyNotFound[] = "Key not found.";
inline constexpr const char kFileWriteFailed[] = "File write failed.";
// Every one of them, for the checks that each is explained to the user.
inline constexpr const char* kUpdateMessages[] = {
    kNoMemory,      kFileOpenFailed, kSectionNotFound, kTempFileFailed,
    kTempOpenFailed, kKeyNotFound,   kFileWriteFailed,
};
}  // namespace messages

// Sets `key` in `section` of the settings file to `value`, where the key
// already stands in that section. The new content is written to a scratch
// file and put in place of the settings file in one atomic step, so the file
// is at every instant either its old or its new content. A failure is shown
// in a box captioned "Error" and leaves the settings file as it was.
void UpdateSettingsKey(std::string_view section, std::string_view key,
                       std::string_view value, std::string_view settingsPath);
// The same, as one of the updates of a run: `holds` keeps the directories of
// the settings file and of the scratch file as this update found them, so
// that the updates after it look up only those files' names.
void UpdateSettingsKey(std::string_view section, std::string_view key,
                       std::string_view value, std::string_view settingsPath,
                       rt::DirectoryHolds& holds);

// Shows `text` in a message box captioned "Error" and returns once the user
// has dismissed it.
void ReportError(const char* text);
