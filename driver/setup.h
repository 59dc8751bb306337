// The setup run: the five settings, then the Templates folder cleanup.
#pragma once

#include <string>
#include <string_view>

// The settings file of installation directory `dir`: dir\VORDEX.INI, with no
// second backslash when `dir` already ends in one.
std::string SettingsPathFor(std::string_view dir);

// Finishes the installation in `dir` (null when no argument was given) and
// returns the exit code, which is always 1.
int RunSetup(const char* dir);
