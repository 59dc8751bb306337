/* bench-limit FILE COUNT: COUNT times, copies FILE to a new file beside it,
 * flushes that to disk, renames it over FILE and flushes the directory.
 *
 * This is the least work a durable, atomic rewrite of a file can do: it reads
 * and writes every byte once and waits for the disk twice, and does nothing
 * else. It starts the write-back of each 4 MiB written at once
 * (sync_file_range, waiting for nothing), so that the disk works while the
 * rest is copied and the fsync finds little left to do: the same guarantee,
 * for less time than a copy that leaves it all to the fsync. The benchmark
 * measures the other tools against it. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBufferSize = 1 << 20, kWriteBack = 4 << 20 };

static char buffer[kBufferSize];

static void Die(const char* what, const char* path) {
  fprintf(stderr, "bench-limit: %s %s: %s\n", what, path, strerror(errno));
  exit(2);
}

static void CopyInto(const char* from, int to, const char* toName) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) Die("open", from);
  off_t written = 0, started = 0;
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) Die("read", from);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, buffer + done, (size_t)(got - done));
      if (put < 0) Die("write", toName);
      done += put;
    }
    written += got;
    if (written - started >= kWriteBack) {
      if (sync_file_range(to, started, written - started, SYNC_FILE_RANGE_WRITE) != 0) {
        Die("sync_file_range", toName);
      }
      started = written;
    }
  }
  close(in);
}

static void Rewrite(const char* path, const char* scratch, const char* dir) {
  int out = open(scratch, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) Die("create", scratch);
  CopyInto(path, out, scratch);
  if (fsync(out) != 0) Die("fsync", scratch);
  if (close(out) != 0) Die("close", scratch);
  if (rename(scratch, path) != 0) Die("rename", scratch);
  int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) Die("open", dir);
  if (fsync(d) != 0) Die("fsync", dir);
  close(d);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench-limit FILE COUNT\n");
    return 2;
  }
  const char* path = argv[1];
  const int count = atoi(argv[2]);

  char dir[4096];
  const char* slash = strrchr(path, '/');
  if (slash == NULL) {
    strcpy(dir, ".");
  } else {
    size_t length = slash == path ? 1 : (size_t)(slash - path);
    if (length >= sizeof dir) return 2;
    memcpy(dir, path, length);
    dir[length] = '\0';
  }
  char scratch[4200];
  snprintf(scratch, sizeof scratch, "%s.limit-%d", path, (int)getpid());

  for (int i = 0; i < count; ++i) Rewrite(path, scratch, dir);
  return 0;
}
