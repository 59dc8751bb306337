// Where the desktop keeps its Templates folder: the templates directory of
// the XDG user directories.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The value of XDG_TEMPLATES_DIR in the text of a user-dirs.dirs file, with
// $HOME replaced by `home`; "" when the file does not set it in one of the
// two forms the file allows ("$HOME/Path" or "/Path"). A later line wins.
std::string TemplatesDirFromUserDirs(std::string_view content,
                                     std::string_view home);

// The desktop's templates directory: XDG_TEMPLATES_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config/user-dirs.dirs), else
// ~/Templates; "" when that directory does not exist.
std::string DesktopTemplatesDirectory();

}  // namespace host
