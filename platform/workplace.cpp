// WinCreateObject, WinDestroyObject: Workplace Shell objects of class
// WPDataFile, each an empty file in the host directory of its folder.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "platform/cleanup.h"
#include "platform/desktop_dirs.h"
#include "platform/fd.h"
#include "platform/os2.h"
#include "platform/path_map.h"

namespace {

constexpr char kDataFileClass[] = "WPDataFile";
constexpr std::string_view kTemplatesId = "WP_TEMPS";

// An object this process created: its folder, held open so that destroying
// the object removes the file in that very directory, the file's name, and
// its host path. Handles belong to the process, so its objects go with it:
// the data file is tracked like a temporary file, removed if the process is
// stopped by SIGINT or SIGTERM, and at its end if destroying it failed.
struct DataFile {
  host::Fd folder;
  std::string name;
  std::string hostPath;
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

bool IsDirectory(const std::string& path) {
  struct stat st;
  return host::calls.stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host directory of the folder that location `<ID>` names: OS2_OBJECT_ID
// (set but empty: no such folder), and for the Templates folder by default
// the desktop's templates directory. "" when there is no such folder.
std::string FolderDirectory(std::string_view location) {
  if (location.size() < 3 || location.front() != '<' || location.back() != '>') {
    return {};
  }
  const std::string_view id = location.substr(1, location.size() - 2);
  const std::string variable = "OS2_OBJECT_" + std::string(id);
  if (const char* value = std::getenv(variable.c_str())) {
    if (*value == '\0') return {};
    host::MappedPath mapped = host::MapPath(value);
    if (mapped.state != host::Lookup::Found || !IsDirectory(mapped.host)) return {};
    return mapped.host;
  }
  if (id == kTemplatesId) return host::DesktopTemplatesDirectory();
  return {};
}

// A title becomes a file name in the folder, so it must be one name there.
bool IsPlainName(std::string_view title) {
  return !title.empty() && title != "." && title != ".." &&
         title.find_first_of("/\\") == std::string_view::npos;
}

// Clears the way for a new file named `title`: an entry of that name in any
// letter case is removed if `flags` allows replacing it. False when the name
// cannot be had.
bool MakeRoom(int folderFd, const std::string& folder, const std::string& title,
              ULONG flags) {
  const std::string existing = host::FindEntry(folder, title);
  if (existing.empty()) return true;
  if (flags != CO_REPLACEIFEXISTS) return false;
  struct stat st;
  if (host::calls.fstatat(folderFd, existing.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (S_ISDIR(st.st_mode)) return false;
  // A link is removed as the link it is; what it points to stays.
  return host::calls.unlinkat(folderFd, existing.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace

HOBJECT WinCreateObject(PCSZ className, PCSZ title, PCSZ /*setup*/, PCSZ location,
                        ULONG flags) {
  if (className == nullptr || title == nullptr || location == nullptr) return 0;
  if (std::strcmp(className, kDataFileClass) != 0 || !IsPlainName(title)) return 0;
  const std::string folder = FolderDirectory(location);
  if (folder.empty()) return 0;
  DataFile file;
  file.folder = host::Fd(host::RetryOnIntr([&] {
    return host::calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
  if (!file.folder.valid()) return 0;
  file.name = title;
  if (!MakeRoom(file.folder.get(), folder, file.name, flags)) return 0;
  file.hostPath = host::JoinHost(folder, file.name);
  host::HoldSignals hold;
  // Created exclusively and never through a link: a name that turned up
  // meanwhile fails the creation rather than being written through.
  host::Fd created(host::RetryOnIntr([&] {
    return host::calls.openat(file.folder.get(), file.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0666);
  }));
  if (!created.valid()) return 0;
  host::TrackTemporary(file.hostPath);
  return AllObjects().Add(std::move(file));
}

BOOL WinDestroyObject(HOBJECT object) {
  auto& live = AllObjects().live;
  auto it = live.find(object);
  if (it == live.end()) return FALSE;
  const DataFile file = std::move(it->second);
  live.erase(it);
  host::HoldSignals hold;
  if (host::calls.unlinkat(file.folder.get(), file.name.c_str(), 0) != 0) {
    return FALSE;
  }
  host::ForgetTemporary(file.hostPath);
  return TRUE;
}
