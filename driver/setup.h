// The setup run: the five settings, then the Templates folder cleanup.
#pragma once

#include <array>
#include <string>
#include <string_view>

// One setting a run applies: `key` in `section` becomes `value`.
struct KeySetting {
  std::string_view section;
  std::string_view key;
  std::string_view value;
};

// The five settings for installation directory `dir`, in the order a run
// applies them. The values may point into `dir`.
std::array<KeySetting, 5> SettingsFor(std::string_view dir);

// The settings file of installation directory `dir`: dir\VORDEX.INI, with no
// second backslash when `dir` already ends in one.
std::string SettingsPathFor(std::string_view dir);

// Finishes the installation in `dir` (null when no argument was given) and
// returns the exit code, which is always 1.
int RunSetup(const char* dir);
