// Setting one key of one section of the settings file, by a complete rewrite.
#pragma once

#include <string_view>

#include "platform/runtime.h"
#include "settings/messages.h"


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
