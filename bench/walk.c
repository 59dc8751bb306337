/* bench-walk ROOT NAME [--fstat]: the least work the probe search can do.
 *
 * Looks for a file called NAME (letters compared without regard to case) in
 * ROOT and down to three levels below it, depth first in the order the file
 * system lists the entries, and prints the first directory that holds one.
 * Hidden directories (a name that begins with a dot) are not entered. Each
 * directory is opened once, read once with getdents64 and closed: nothing
 * else. With --fstat it also fstats each directory it opens, which is what
 * telling a mount root (and the owner of a directory) needs.
 *
 * It checks nothing of what the utility checks (owners, links, devices, the
 * kernel's own file systems): it is the floor the benchmark measures the
 * search against, not a search to use. Exits 0 when it found the file, 1
 * when not, 2 on a bad call. */

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kDeepest = 3, kBufferSize = 32 * 1024 };

static const char* probe;
static int withFstat;
static char path[8192];

/* Searches the directory open as `fd`, whose path is path[0..length). */
static int Search(int fd, size_t length, int depth) {
  char buffer[kBufferSize];
  if (withFstat) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
  }
  /* The names of the subdirectories, in listing order, to descend into once
   * the whole directory has been read and the file was not in it. */
  char names[kBufferSize * 4];
  size_t used = 0;
  int found = 0;
  for (;;) {
    long got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct dirent64* entry = (struct dirent64*)(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (strcasecmp(name, probe) == 0) found = 1;
      if (name[0] == '.' || depth == kDeepest) continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      size_t size = strlen(name) + 1;
      if (used + size > sizeof names) continue;
      memcpy(names + used, name, size);
      used += size;
    }
  }
  if (found) {
    printf("%.*s\n", (int)length, path);
    return 1;
  }
  for (size_t at = 0; at < used;) {
    const char* name = names + at;
    size_t size = strlen(name);
    at += size + 1;
    int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    if (length + 1 + size < sizeof path) {
      path[length] = '/';
      memcpy(path + length + 1, name, size);
      found = Search(sub, length + 1 + size, depth + 1);
    }
    close(sub);
    if (found) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--fstat") != 0)) {
    fprintf(stderr, "usage: bench-walk ROOT NAME [--fstat]\n");
    return 2;
  }
  probe = argv[2];
  withFstat = argc == 4;
  size_t length = strlen(argv[1]);
  if (length >= sizeof path) return 2;
  memcpy(path, argv[1], length);
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    perror("bench-walk");
    return 2;
  }
  int found = Search(fd, length, 0);
  close(fd);
  return found ? 0 : 1;
}
