// Every call this layer makes into the host goes through one table, so that a
// test can make any of them fail (the Nth call, or every call of one kind)
// without touching the process's real system calls. The default entries are
// the host's own functions; an indirect call costs nothing next to a system
// call.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

namespace host {

struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t size);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*unlinkat)(int dirfd, const char* path, int flags);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  int (*access)(const char* path, int mode);
  // fcntl(fd, F_SETLEASE, type): the deny-write test.
  int (*setlease)(int fd, int type);
  int (*flock)(int fd, int operation);
  DIR* (*opendir)(const char* path);
  DIR* (*fdopendir)(int fd);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  char* (*realpath)(const char* path, char* resolved);
  // Loading the window toolkit at the first message box.
  void* (*dlopen)(const char* file, int mode);
  void* (*dlsym)(void* handle, const char* name);
  int (*statfs)(const char* path, struct statfs* st);
  // Reading a directory's entries straight into a buffer, without a DIR:
  // the lookup of a name in another case reads a directory so for each
  // directory a search tests.
  ssize_t (*getdents64)(int fd, void* buffer, size_t size);
};

// The table in force. Tests assign entries and restore them afterwards.
extern Calls calls;
// The host's own functions.
extern const Calls kRealCalls;

}  // namespace host
