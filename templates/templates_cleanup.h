// Removing the application's templates from the desktop's Templates folder.
#pragma once

#include <string_view>

// Deletes from the Templates folder's directory every normal file whose name
// begins with the base name of `settingsPath` (its file name up to the first
// dot: VORDEX for ...\VORDEX.INI), in any letter case.
void CleanTemplatesFolder(std::string_view settingsPath);
