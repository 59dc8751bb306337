// Every message the program shows in a box, as the user sees it, and the box
// that shows one.
#pragma once

namespace messages {

// The ways an update of the settings file can fail.
inline constexpr const char kNoMemory[] = "No memory.";
inline constexpr const char kFileOpenFailed[] = "File open failed.";
inline constexpr const char kSectionNotFound[] = "Section not found.";
inline constexpr const char kTempFileFailed[] = "Temp file failed.";
inline constexpr const char kTempOpenFailed[] = "Temp open failed.";
inline constexpr const char kKeyNotFound[] = "Key not found.";
inline constexpr const char kFileWriteFailed[] = "File write failed.";
// Every one of them, for the checks that each is explained to the user.
inline constexpr const char* kUpdateMessages[] = {
    kNoMemory,       kFileOpenFailed, kSectionNotFound, kTempFileFailed,
    kTempOpenFailed, kKeyNotFound,    kFileWriteFailed,
};

// A command line that is refused; each is followed by a blank and kUsage.
inline constexpr const char kUsage[] = "Usage: vordex-setup DIR";
inline constexpr const char kNoDirectory[] = "No installation directory was given.";
inline constexpr const char kLineBreak[] =
    "The installation directory must not contain a line break.";
// Followed by the option in double quotes and a full stop.
inline constexpr const char kUnknownOption[] = "Unknown option";

}  // namespace messages

// Shows `text` in a message box captioned "Error" and returns once the user
// has dismissed it.
void ReportError(const char* text);
