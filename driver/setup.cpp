#include "driver/setup.h"

#include <string_view>

#include "platform/report.h"
#include "platform/runtime.h"
#include "settings/settings_update.h"
#include "templates/templates_cleanup.h"

namespace {

constexpr char kSettingsFileName[] = "VORDEX.INI";

}  // namespace

std::string SettingsPathFor(std::string_view dir) {
  std::string path(dir);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += kSettingsFileName;
  return path;
}

int RunSetup(std::string_view dir) {
  std::string installDir(dir);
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
