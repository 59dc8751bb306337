#include "driver/setup.h"

#include <string_view>

#include "driver/options.h"
#include "platform/report.h"
#include "platform/runtime.h"
#include "settings/settings_update.h"
#include "templates/templates_cleanup.h"

namespace {

constexpr char kSettingsFileName[] = "VORDEX.INI";

// An argument that cannot be written into a settings line is refused before
// anything is touched: a line break in it would split the value's line and
// add lines of its own to the file.
const char* ArgumentProblem(const char* dir) {
  static const std::string kNoDirectory =
      std::string(messages::kNoDirectory) + " " + messages::kUsage;
  static const std::string kLineBreak =
      std::string(messages::kLineBreak) + " " + messages::kUsage;
  if (dir == nullptr || *dir == '\0') return kNoDirectory.c_str();
  if (std::string_view(dir).find_first_of("\r\n") != std::string_view::npos) {
    return kLineBreak.c_str();
  }
  return nullptr;
}

}  // namespace

std::string SettingsPathFor(std::string_view dir) {
  std::string path(dir);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += kSettingsFileName;
  return path;
}

int RunSetup(const char* dir) {
  if (const char* problem = ArgumentProblem(dir)) {
    ReportError(problem);
    return 1;
  }
  std::string installDir = dir;
  std::string settingsPath = SettingsPathFor(installDir);
  // Only a report needs the host path: finding it walks the whole path.
  if (rt::Reporting()) {
    rt::Report("settings file " + settingsPath + ": " + rt::HostPathOf(settingsPath));
  }
  if (rt::DryRun()) rt::Report("a dry run: nothing is changed");
  {
    // The first update looks the settings file and its scratch file up; the
    // others only their names, in the directories it found.
    rt::DirectoryHolds holds;
    for (const KeySetting& setting : kSettings) {
      UpdateSettingsKey(setting.section, setting.key, setting.ValueFor(installDir),
                        settingsPath, holds);
    }
  }
  CleanTemplatesFolder(settingsPath);
  return 1;
}
