// The OS/2 attributes of a host directory entry: directory, normal file,
// hidden (a name that begins with a dot), system (devices, FIFOs, sockets,
// links that point nowhere, and the roots of kernel pseudo file systems) and
// read-only (a regular file whose owner write bit is clear). A symbolic link
// has the attributes of what it points to.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/host/error_or.h"
#include "platform/os2.h"

namespace host {

struct EntryInfo {
  ULONG attributes = FILE_NORMAL;
  struct stat st = {};  // of what the entry names, links followed
};

// What the listing of a directory already tells about an entry: its type
// from the directory itself (DT_UNKNOWN when the file system does not say),
// and the device the directory lies on, when known.
struct ListedEntry {
  unsigned char type = DT_UNKNOWN;
  std::optional<dev_t> parentDevice;
};

// The entry `name` of the directory open as `dirFd`; ENOENT when there is no
// such entry (any longer). One stat of
// the entry when `listed` tells that it is a directory itself, not a link.
ErrorOr<EntryInfo> DescribeEntry(int dirFd, const std::string& name,
                                       const ListedEntry& listed = {});

// A directory entry that was opened as `fd` and stood as `st`, found in a
// directory on `parentDevice`: a directory, and a system one when it is the
// root of a kernel file system. Needs no call unless its device differs.
EntryInfo DescribeDirectory(int fd, const std::string& name, const struct stat& st,
                            dev_t parentDevice);

// Whether `type`, statfs's f_type, is one of the kernel's own file systems
// (proc, sysfs and the like; devtmpfs, which calls itself tmpfs, aside).
bool IsKernelFileSystemType(unsigned long type);

// Read-only in the OS/2 sense, decided from the mode bits alone, so that it
// holds for root too.
bool IsReadOnlyFile(const struct stat& st);

// True when an OS/2 path can hold `name` as one of its components: shorter
// than CCHMAXPATHCOMP, and without a backslash, which put into a path would
// make it name another file (`x\..\..\y`). A listing gives no other name.
bool FitsOs2Path(std::string_view name);

// True when `attributes` passes DosFindFirst's filter `filter`: every hidden,
// system or directory bit of the entry must be allowed by the filter, and
// every bit the filter's high byte demands must be present. Read-only and
// archived entries are always allowed.
bool PassesFilter(ULONG attributes, ULONG filter);

// False when the name or the listed type of an entry alone shows that it
// cannot pass `filter`: a hidden name, or a directory, a file or a device
// that the filter leaves out. Such an entry need not be looked at.
bool MayPassFilter(const std::string& name, unsigned char type, ULONG filter);

}  // namespace host
