#include "platform/host/host_calls.h"

#include "platform/host/acl_library.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace host {
namespace {

// The host's function for each row of the list, under the row's name. Most
// are the C library's own; these few differ in form from their entries.
namespace real {
using ::fgetxattr, ::flistxattr, ::fsetxattr;
using ::close, ::dlopen, ::dlsym, ::fchmod, ::fchown, ::flock, ::fstat, ::fstatfs,
    ::fsync, ::ftruncate, ::lseek, ::pread, ::read, ::readlinkat, ::unlinkat, ::write,
    ::getenv, ::getpid, ::time, ::sigaction, ::sigprocmask;
int open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int openat(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
int dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  return ::renameat(fromDir, from, toDir, to);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
int faccessat(int dirfd, const char* path, int mode, int flags) {
  return ::faccessat(dirfd, path, mode, flags);
}
int sync_file_range(int fd, off_t offset, off_t size, unsigned flags) {
  return ::sync_file_range(fd, offset, size, flags);
}
int setlease(int fd, int type) { return ::fcntl(fd, F_SETLEASE, type); }
ssize_t getdents64(int fd, void* buffer, size_t size) {
  return ::getdents64(fd, buffer, size);
}
// libacl's, from the library loaded at the first of them.
acl_t acl_get_fd(int fd) {
  const lib::Acl* acl = lib::AclLibrary();
  return acl != nullptr ? acl->get_fd(fd) : nullptr;
}
int acl_set_fd(int fd, acl_t list) {
  const lib::Acl* acl = lib::AclLibrary();
  return acl != nullptr ? acl->set_fd(fd, list) : -1;
}
}  // namespace real

}  // namespace

// Designated initialisers in the list's order: a row without a host
// function, or one in the wrong place, does not compile.
const Calls kRealCalls = {
#define VORDEX_HOST_CALL_REAL(name, kind, result, params) .name = real::name,
    VORDEX_HOST_CALLS(VORDEX_HOST_CALL_REAL)
#undef VORDEX_HOST_CALL_REAL
};

Calls calls = kRealCalls;

}  // namespace host
