// The reading and writing rules of the settings file, written out a second
// time in the plainest form (over a whole file held in memory, not a stream),
// so that a fuzz target can tell what the real code must have done with an
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

// What a settings fuzz input asks for. The input is four header lines, each
// ended by LF (the section, the key, the value, and a decimal count of `x`
// bytes put before the file, to push its text across the stream's buffer
// boundaries), then the file's bytes. An input with fewer than four LFs is
// all file, for section `Preferences`, key `DictPath` and value `C:\APP`.
struct SettingsInput {
  std::string section = "Preferences";
  std::string key = "DictPath";
  std::string value = "C:\\APP";
  std::string file;
};
SettingsInput ParseSettingsInput(const std::uint8_t* data, std::size_t size);

// The lines a reader gets from a file's bytes: split at LF, each stripped of
// its LF and a CR right before it; a last line without an LF still counts,
// unless nothing but a final Ctrl-Z is left of it (a Ctrl-Z that is the very
// last byte ends the text).
std::vector<std::string> ReadLines(std::string_view file);

// The file as it is on disk once it has been opened for update: a Ctrl-Z
// that is the very last byte is gone.
std::string OpenedForUpdate(std::string_view file);

// Where the first header of `section` and, below it, the first line of `key`
// stand (1-based line numbers), or -1.
struct Location {
  std::int64_t section = -1;
  std::int64_t key = -1;
};
Location Locate(const std::vector<std::string>& lines, std::string_view section,
                std::string_view key);

}  // namespace fuzzing
