#include "platform/host_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace host {
namespace {

int OpenFile(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int OpenFileAt(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
int StatAt(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
int SetLease(int fd, int type) { return ::fcntl(fd, F_SETLEASE, type); }
ssize_t ReadEntries(int fd, void* buffer, size_t size) {
  return ::getdents64(fd, buffer, size);
}

}  // namespace

const Calls kRealCalls = {
    OpenFile,   OpenFileAt, ::read,     ::pread,   ::write,    ::lseek,
    ::fsync,    ::ftruncate, ::close,   ::rename,  ::unlink,   ::unlinkat,
    ::stat,     ::lstat,    ::fstat,    StatAt,    ::access,   SetLease,
    ::flock,    ::opendir,  ::fdopendir, ::readdir, ::closedir, ::realpath,
    ::dlopen,   ::dlsym,
    ::statfs,   ReadEntries,
};

Calls calls = kRealCalls;

}  // namespace host
