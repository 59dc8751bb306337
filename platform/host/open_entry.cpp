#include "platform/host/open_entry.h"

#include <fcntl.h>

namespace host {

Fd OpenPathAt(int dirFd, const char* name, int extra) {
  return Fd(RetryOnIntr([&] {
    return calls.openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | extra, 0);
  }));
}

ErrorOr<OpenedEntry> OpenAndDescribe(int dirFd, const std::string& name, int flags) {
  OpenedEntry opened;
  opened.fd = Fd(RetryOnIntr([&] {
    return calls.openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0);
  }));
  if (!opened.fd.valid()) return LastError();
  if (calls.fstat(opened.fd.get(), &opened.st) != 0) return LastError();
  return opened;
}

ErrorOr<OpenedEntry> OpenInDir(const HeldDir& dir, const std::string& name, int flags) {
  ErrorOr<OpenedEntry> opened = OpenAndDescribe(dir.fd.get(), name, flags);
  if (!opened) return opened.error();
  if (UnsafeStep(dir.st, opened->st)) return ErrnoCode(ENOENT);
  return opened;
}

ErrorOr<Fd> OpenForListing(const HeldDir& dir) {
  Fd fd(RetryOnIntr([&] {
    return calls.openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
  if (!fd.valid()) return LastError();
  return fd;
}

ErrorOr<HeldDir> OpenListedDirectory(int dirFd, const HostPath& dirHost,
                                     const std::string& name) {
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  bool unread = true;
  Fd fd(RetryOnIntr([&] { return calls.openat(dirFd, name.c_str(), O_RDONLY | kFlags, 0); }));
  if (!fd.valid() && errno == EACCES) {
    // Searchable but not readable: its names can still be looked up as written.
    unread = false;
    fd = OpenPathAt(dirFd, name.c_str(), O_DIRECTORY);
  }
  if (!fd.valid()) return LastError();
  HeldDir sub;
  if (calls.fstat(fd.get(), &sub.st) != 0) return LastError();
  sub.fd = SharedDirFd(std::move(fd), unread);
  sub.host = HostPath::In(dirHost, name);
  return sub;
}

}  // namespace host
