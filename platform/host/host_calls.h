// Every call this layer makes into the host goes through one table, so that a
// test can make any of them fail (the Nth call, or every call of one kind)
// without touching the process's real system calls. The default entries are
// the host's own functions; an indirect call costs nothing next to a system
// call.
//
// VORDEX_HOST_CALLS is the one list of the calls: the table's members, the
// fault injector's kinds and their names are all made from it, so they
// cannot fall out of step. Each row gives the member's name, its kind's name,
// the result type and the parameters.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>

#define VORDEX_HOST_CALLS(X)                                                  \
  X(open, Open, int, (const char* path, int flags, mode_t mode))              \
  X(openat, OpenAt, int, (int dirfd, const char* path, int flags, mode_t mode)) \
  X(read, Read, ssize_t, (int fd, void* buffer, size_t size))                 \
  X(pread, Pread, ssize_t, (int fd, void* buffer, size_t size, off_t offset)) \
  X(write, Write, ssize_t, (int fd, const void* buffer, size_t size))         \
  X(lseek, Lseek, off_t, (int fd, off_t offset, int whence))                  \
  X(fsync, Fsync, int, (int fd))                                              \
  /* sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE): starts the */  \
  /* write-back of a file's data and waits for nothing; it makes nothing */    \
  /* durable (no metadata, no disk cache flush): only fsync does. */           \
  X(sync_file_range, SyncFileRange, int,                                      \
    (int fd, off_t offset, off_t size, unsigned flags))                       \
  X(ftruncate, Ftruncate, int, (int fd, off_t size))                          \
  X(close, Close, int, (int fd))                                              \
  /* fcntl(fd, F_DUPFD_CLOEXEC, 0) */                                         \
  X(dup, Dup, int, (int fd))                                                  \
  X(renameat, RenameAt, int,                                                  \
    (int fromDir, const char* from, int toDir, const char* to))               \
  X(unlinkat, UnlinkAt, int, (int dirfd, const char* path, int flags))        \
  X(fstat, Fstat, int, (int fd, struct stat* st))                             \
  X(fstatat, FstatAt, int,                                                    \
    (int dirfd, const char* path, struct stat* st, int flags))                \
  X(readlinkat, ReadLinkAt, ssize_t,                                          \
    (int dirfd, const char* path, char* buffer, size_t size))                 \
  X(faccessat, FaccessAt, int, (int dirfd, const char* path, int mode, int flags)) \
  X(fchown, Fchown, int, (int fd, uid_t owner, gid_t group))                  \
  X(fchmod, Fchmod, int, (int fd, mode_t mode))                               \
  /* A file's access ACL, read and set whole (libacl), and its extended */     \
  /* attributes one by one. */                                                 \
  X(acl_get_fd, AclGetFd, acl_t, (int fd))                                    \
  X(acl_set_fd, AclSetFd, int, (int fd, acl_t acl))                           \
  X(flistxattr, FlistXattr, ssize_t, (int fd, char* list, size_t size))       \
  X(fgetxattr, FgetXattr, ssize_t,                                            \
    (int fd, const char* name, void* value, size_t size))                     \
  X(fsetxattr, FsetXattr, int,                                                \
    (int fd, const char* name, const void* value, size_t size, int flags))    \
  /* fcntl(fd, F_SETLEASE, type): the deny-write test. */                     \
  X(setlease, SetLease, int, (int fd, int type))                              \
  X(flock, Flock, int, (int fd, int operation))                               \
  /* Loading the window toolkit at the first message box. */                  \
  X(dlopen, DlOpen, void*, (const char* file, int mode))                      \
  X(dlsym, DlSym, void*, (void* handle, const char* name))                    \
  X(fstatfs, FstatFs, int, (int fd, struct statfs* st))                       \
  /* A directory's entries read straight into a buffer, without a DIR: the */ \
  /* lookup of a name in another letter case reads each directory so. */      \
  X(getdents64, GetDents64, ssize_t, (int fd, void* buffer, size_t size))     \
  /* The process: its environment, its id, the clock, its signals. */         \
  X(getenv, GetEnv, char*, (const char* name))                                \
  X(getpid, GetPid, pid_t, ())                                                \
  X(time, Time, time_t, (time_t * now))                                       \
  X(sigaction, SigAction, int,                                                \
    (int signal, const struct sigaction* action, struct sigaction* saved))    \
  X(sigprocmask, SigProcMask, int, (int how, const sigset_t* set, sigset_t* saved))

namespace host {

struct Calls {
#define VORDEX_HOST_CALL_MEMBER(name, kind, result, params) result(*name) params;
  VORDEX_HOST_CALLS(VORDEX_HOST_CALL_MEMBER)
#undef VORDEX_HOST_CALL_MEMBER
};

// The table in force. Tests assign entries and restore them afterwards.
extern Calls calls;
// The host's own functions.
extern const Calls kRealCalls;

}  // namespace host
