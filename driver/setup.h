// The setup run: the settings, then the Templates folder cleanup.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// One setting a run applies: `key` in `section` becomes `value`, or the
// installation directory itself where the setting has no value of its own.
struct KeySetting {
  std::string_view section;
  std::string_view key;
  std::optional<std::string_view> value;

  // The value for installation directory `dir` (which it may point into).
  constexpr std::string_view ValueFor(std::string_view dir) const {
    return value ? *value : dir;
  }
};

inline constexpr KeySetting kSettingRows[] = {
    {"Preferences", "DictPath", std::nullopt},
    {"Preferences", "DocPath", std::nullopt},
    {"Preferences", "MacroPath", std::nullopt},
    {"Preferences", "Measurement", "MM"},
    {"Page", "Size", "A4"},
};
// The settings, in the order a run applies them. Whatever counts or walks
// the updates takes their number from here.
inline constexpr std::span<const KeySetting> kSettings = kSettingRows;

// The settings file of installation directory `dir`: dir\VORDEX.INI, with no
// second backslash when `dir` already ends in one.
std::string SettingsPathFor(std::string_view dir);

// Finishes the installation in `dir`, a directory the command line let
// through, and returns the exit code, which is always 1.
int RunSetup(std::string_view dir);
