// Where the desktop keeps its Templates folder: the templates directory of
// the XDG user directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host/resolve.h"

namespace host {

// A directory held, or none and why not, in a user's words (for --verbose).
struct DirectoryOrWhy {
  std::optional<HeldDir> dir;
  std::string why;  // where there is none
};
// None, for `why`.
inline DirectoryOrWhy NoDirectory(std::string why) { return {std::nullopt, std::move(why)}; }

// The value of XDG_TEMPLATES_DIR in the text of a user-dirs.dirs file, with
// $HOME replaced by `home`; "" when the file does not set it in one of the
// two forms the file allows ("$HOME/Path" or "/Path"). A later line wins.
std::string TemplatesDirFromUserDirs(std::string_view content,
                                     std::string_view home);

// The desktop's templates directory: XDG_TEMPLATES_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config/user-dirs.dirs), else
// ~/Templates; nothing when that directory does not exist, is refused, or is
// disabled. user-dirs.dirs counts only as a regular file of at most 64 KiB.
// A directory that it sets to the home directory itself is the mark of a
// disabled one, and a directory it names is refused when another user owns
// it than the file's owner (unless that is root), as a link would be.
DirectoryOrWhy DesktopTemplatesDirectory();

}  // namespace host
