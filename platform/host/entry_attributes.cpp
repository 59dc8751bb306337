#include "platform/host/entry_attributes.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <string_view>

#include "platform/host/fd.h"
#include "platform/host/path_map.h"
#include "platform/host/small_file.h"

namespace host {
namespace {

// Kernel file systems that describe the system rather than hold files; a
// search of a real drive must never wander into them.
constexpr unsigned long kConfigfsMagic = 0x62656570;
constexpr unsigned long kFusectlMagic = 0x65735543;
constexpr unsigned long kMqueueMagic = 0x19800202;
constexpr unsigned long kPseudoFileSystems[] = {
    PROC_SUPER_MAGIC,   SYSFS_MAGIC,        DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC,
    CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,     TRACEFS_MAGIC,      SECURITYFS_MAGIC,
    SELINUX_MAGIC,      SMACK_MAGIC,        PSTOREFS_MAGIC,     BPF_FS_MAGIC,
    EFIVARFS_MAGIC,     BINFMTFS_MAGIC,     NSFS_MAGIC,         kConfigfsMagic,
    kFusectlMagic,      kMqueueMagic,
};

// The kernel's mount table is no file of a user's; a generous cap only
// bounds a table that keeps growing while it is read.
constexpr size_t kMountTableCap = 16u << 20;

bool IsHiddenName(std::string_view name) {
  return name.size() > 1 && name[0] == '.' && name != "..";
}

// devtmpfs reports itself as tmpfs to statfs; only the mount table tells them
// apart, by the device number of the mount.
bool IsDevtmpfsMount(dev_t device) {
  char id[32];
  std::snprintf(id, sizeof id, " %u:%u ", major(device), minor(device));
  ErrorOr<SmallFile> mounts = ReadSmallFile("/proc/self/mountinfo", kMountTableCap);
  if (!mounts) return false;
  const std::string& table = mounts->content;
  size_t line = 0;
  while (line < table.size()) {
    size_t end = table.find('\n', line);
    if (end == std::string::npos) end = table.size();
    std::string_view entry(table.data() + line, end - line);
    const size_t fields = entry.find(" - ");
    if (entry.find(id) != std::string_view::npos && fields != std::string_view::npos &&
        entry.substr(fields + 3).starts_with("devtmpfs ")) {
      return true;
    }
    line = end + 1;
  }
  return false;
}

// Whether the file system of what `fd` refers to, on `device`, is one of the
// kernel's own.
bool IsPseudoFileSystemOf(int fd, dev_t device) {
  struct statfs fs;
  if (calls.fstatfs(fd, &fs) != 0) return false;
  const unsigned long type = static_cast<unsigned long>(fs.f_type);
  return IsKernelFileSystemType(type) || (type == TMPFS_MAGIC && IsDevtmpfsMount(device));
}

// Asked of the entry itself, through the listed directory: a link is judged
// by where it points.
bool IsPseudoFileSystem(int dirFd, const std::string& name, dev_t device) {
  Fd entry(RetryOnIntr(
      [&] { return calls.openat(dirFd, name.c_str(), O_PATH | O_CLOEXEC, 0); }));
  return entry.valid() && IsPseudoFileSystemOf(entry.get(), device);
}

// A directory is the root of its file system when its parent lies on
// another device. The parent is looked up through the entry, so a link is
// judged by where it points; a directory that the listing shows to be no
// link has the listed directory for its parent, whose device is known.
bool IsMountRoot(int dirFd, const std::string& name, const struct stat& st,
                 const ListedEntry& listed) {
  if (listed.type == DT_DIR && listed.parentDevice) {
    return *listed.parentDevice != st.st_dev;
  }
  struct stat parent;
  if (calls.fstatat(dirFd, (name + "/..").c_str(), &parent, 0) != 0 &&
      calls.fstat(dirFd, &parent) != 0) {
    return false;
  }
  return parent.st_dev != st.st_dev;
}

bool IsSystemDirectory(int dirFd, const std::string& name, const struct stat& st,
                       const ListedEntry& listed) {
  return IsMountRoot(dirFd, name, st, listed) &&
         IsPseudoFileSystem(dirFd, name, st.st_dev);
}

}  // namespace

bool IsKernelFileSystemType(unsigned long type) {
  for (unsigned long pseudo : kPseudoFileSystems) {
    if (type == pseudo) return true;
  }
  return false;
}

bool IsReadOnlyFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

ErrorOr<EntryInfo> DescribeEntry(int dirFd, const std::string& name,
                                       const ListedEntry& listed) {
  EntryInfo info;
  if (name == "." || name == "..") {
    // Always listed as directories, whatever lies there.
    if (calls.fstatat(dirFd, name.c_str(), &info.st, 0) != 0) return LastError();
    info.attributes = FILE_DIRECTORY;
    return info;
  }
  if (calls.fstatat(dirFd, name.c_str(), &info.st, 0) != 0) {
    // A link that points nowhere is still an entry.
    if (calls.fstatat(dirFd, name.c_str(), &info.st, AT_SYMLINK_NOFOLLOW) != 0) {
      return LastError();
    }
    info.attributes = FILE_SYSTEM;
  } else if (S_ISDIR(info.st.st_mode)) {
    info.attributes = FILE_DIRECTORY;
    if (IsSystemDirectory(dirFd, name, info.st, listed)) {
      info.attributes |= FILE_SYSTEM;
    }
  } else if (S_ISREG(info.st.st_mode)) {
    if (IsReadOnlyFile(info.st)) info.attributes |= FILE_READONLY;
  } else {
    info.attributes = FILE_SYSTEM;
  }
  if (IsHiddenName(name)) info.attributes |= FILE_HIDDEN;
  return info;
}

EntryInfo DescribeDirectory(int fd, const std::string& name, const struct stat& st,
                            dev_t parentDevice) {
  EntryInfo info;
  info.st = st;
  info.attributes = FILE_DIRECTORY;
  // The root of a mounted file system lies on another device than its parent.
  if (st.st_dev != parentDevice && IsPseudoFileSystemOf(fd, st.st_dev)) {
    info.attributes |= FILE_SYSTEM;
  }
  if (IsHiddenName(name)) info.attributes |= FILE_HIDDEN;
  return info;
}

bool FitsOs2Path(std::string_view name) {
  return name.size() < CCHMAXPATHCOMP && name.find('\\') == std::string_view::npos;
}

bool PassesFilter(ULONG attributes, ULONG filter) {
  constexpr ULONG kSelective = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
  constexpr ULONG kAny = kSelective | FILE_READONLY | FILE_ARCHIVED;
  const ULONG allowed = filter & kSelective;
  const ULONG required = (filter >> 8) & kAny;
  return (attributes & kSelective & ~allowed) == 0 &&
         (attributes & required) == required;
}

bool MayPassFilter(const std::string& name, unsigned char type, ULONG filter) {
  const ULONG hidden = IsHiddenName(name) ? FILE_HIDDEN : 0;
  // The two sets of attributes an entry of this type (no link) can turn out
  // to have once it is looked at.
  ULONG one, other;
  switch (type) {
    case DT_DIR:
      one = FILE_DIRECTORY;
      other = FILE_DIRECTORY | FILE_SYSTEM;  // the root of a kernel file system
      break;
    case DT_REG:
      one = FILE_NORMAL;
      other = FILE_READONLY;
      break;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      one = other = FILE_SYSTEM;
      break;
    default:  // a link, or a type the file system does not tell
      return hidden == 0 || (filter & FILE_HIDDEN) != 0;
  }
  return PassesFilter(one | hidden, filter) || PassesFilter(other | hidden, filter);
}

}  // namespace host
