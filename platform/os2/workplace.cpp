// WinCreateObject, WinDestroyObject: Workplace Shell objects of class
// WPDataFile, each an empty file in the host directory of its folder.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/cleanup.h"
#include "platform/host/desktop_dirs.h"
#include "platform/host/fd.h"
#include "platform/host/owner.h"
#include "platform/host/resolve.h"
#include "platform/os2.h"
#include "platform/report.h"

namespace {

constexpr char kDataFileClass[] = "WPDataFile";
constexpr std::string_view kTemplatesId = "WP_TEMPS";

// An object this process created: its folder, held open so that destroying
// the object removes the file in that very directory, and the file's name.
// Handles belong to the process, so its objects go with it: the data file is
// tracked like a temporary file, removed if the process is stopped by SIGINT
// or SIGTERM, and at its end if destroying it failed.
struct DataFile {
  host::HeldDir folder;
  std::string name;
  int slot = -1;
};

class Objects {
 public:
  std::map<HOBJECT, DataFile> live;
  HOBJECT Add(DataFile file) {
    while (next_ == 0 || live.count(next_) != 0) ++next_;
    live.emplace(next_, std::move(file));
    return next_++;
  }

 private:
  HOBJECT next_ = 1;
};

Objects& AllObjects() {
  static Objects objects;
  return objects;
}

// The folder that location `<ID>` names, held: OS2_OBJECT_ID (set but
// empty: no such folder), and for the Templates folder by default the
// desktop's templates directory. Where there is no such folder, why not.
host::DirectoryOrWhy FolderDirectory(std::string_view location) {
  if (location.size() < 3 || location.front() != '<' || location.back() != '>') {
    return host::NoDirectory("no folder is named " + std::string(location));
  }
  const std::string_view id = location.substr(1, location.size() - 2);
  const std::string variable = "OS2_OBJECT_" + std::string(id);
  if (const char* value = host::calls.getenv(variable.c_str())) {
    if (*value == '\0') {
      return host::NoDirectory(variable + " is set but empty");
    }
    host::ErrorOr<host::Resolved> found = host::Resolve(value, host::Follow::Last);
    if (!found || !found->isDirectory()) {
      return host::NoDirectory(variable + "=" + value + " is no directory this program may use");
    }
    return {std::move(*found).TakeDirectory(), std::string()};
  }
  if (id == kTemplatesId) return host::DesktopTemplatesDirectory();
  return host::NoDirectory("no folder has the identifier " + std::string(location));
}

// A title becomes a file name in the folder, so it must be one name there.
bool IsPlainName(std::string_view title) {
  return !title.empty() && title != "." && title != ".." &&
         title.find_first_of("/\\") == std::string_view::npos;
}

// Clears the way for a new file named `title`: an entry of that name in any
// letter case is removed if `flags` allows replacing it. False when the name
// cannot be had.
bool MakeRoom(const host::HeldDir& folder, const std::string& title, ULONG flags) {
  host::ErrorOr<std::string> existing = host::FindEntryIn(folder, title);
  if (!existing) return false;
  if (existing->empty()) return true;
  if (flags != CO_REPLACEIFEXISTS) return false;
  struct stat st;
  if (host::calls.fstatat(folder.fd.get(), existing->c_str(), &st,
                          AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (S_ISDIR(st.st_mode)) return false;
  // A link is removed as the link it is; what it points to stays.
  return host::calls.unlinkat(folder.fd.get(), existing->c_str(), 0) == 0 ||
         errno == ENOENT;
}

}  // namespace

HOBJECT WinCreateObject(PCSZ className, PCSZ title, PCSZ /*setup*/, PCSZ location,
                        ULONG flags) {
  if (className == nullptr || title == nullptr || location == nullptr) return 0;
  if (std::strcmp(className, kDataFileClass) != 0 || !IsPlainName(title)) return 0;
  host::DirectoryOrWhy folder = FolderDirectory(location);
  if (!folder.dir) {
    rt::Report("no folder " + std::string(location) + ": " + folder.why);
    return 0;
  }
  rt::Report("folder " + std::string(location) + ": " + folder.dir->host.text());
  DataFile file;
  file.folder = std::move(*folder.dir);
  file.name = title;
  if (!MakeRoom(file.folder, file.name, flags)) return 0;
  // Created exclusively and never through a link, in the folder held: a name
  // that turned up meanwhile fails the creation rather than being written
  // through.
  host::ErrorOr<host::CreatedFile> created =
      host::CreateTracked(file.folder.fd.get(), file.name, O_WRONLY, 0666);
  if (!created) return 0;
  file.slot = created->slot;
  // The object's file belongs to the folder's owner, as a file the desktop
  // made there would: found by a lookup in that user's tree, a file of
  // root's would be a step into another user's files.
  host::GiveOwner(created->fd.get(), file.folder.st);
  return AllObjects().Add(std::move(file));
}

BOOL WinDestroyObject(HOBJECT object) {
  auto& live = AllObjects().live;
  auto it = live.find(object);
  if (it == live.end()) return FALSE;
  const DataFile file = std::move(it->second);
  live.erase(it);
  host::HoldSignals hold;
  if (host::calls.unlinkat(file.folder.fd.get(), file.name.c_str(), 0) != 0) {
    return FALSE;
  }
  host::ForgetTemporary(file.slot);
  return TRUE;
}
