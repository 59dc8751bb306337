// Removing the application's templates from the desktop's Templates folder.
#pragma once

#include <string>

// Deletes from the Templates folder's directory every normal file whose name
// begins with the base name of `settingsPath`. `settingsPath` and
// `pathBuffer` are the caller's buffers, which this may overwrite.
void CleanTemplatesFolder(std::string& settingsPath, std::string& pathBuffer);
