// Reading a drive's directories ahead of a depth-first walk of them. While a
// DirectoryReadAhead lives, helper threads open and read the directories that
// the walk will reach next, in the order it will reach them, so that the
// walk finds their entries in the kernel's caches rather than on the disk.
// They decide nothing: what the walk lists, skips and finds is what it would
// without them, only sooner. A helper that cannot start or fails makes the
// walk slower, nothing else.
#pragma once

#include <memory>
#include <string_view>

namespace os2 {

class DirectoryReadAhead {
 public:
  // Reads ahead the directories of the drive of `start` (its drive prefix,
  // its first two characters): the root and down to `levels` below it,
  // hidden ones and those the walk would not enter left out. A start that is
  // no drive path reads nothing ahead.
  DirectoryReadAhead(std::string_view start, unsigned levels);
  // Stops the helpers and waits for them: none outlives its read-ahead.
  ~DirectoryReadAhead();
  DirectoryReadAhead(const DirectoryReadAhead&) = delete;
  DirectoryReadAhead& operator=(const DirectoryReadAhead&) = delete;

  // How many helpers a read-ahead starts with. By default (-1) one per core,
  // 16 at most, and none while the host call table is not the host's own: a
  // test that injects faults sees the walk alone, call for call. A test sets
  // a number to have that many helpers all the same (0: none). Where most
  // reads wait on the file system (a network one), the helpers grow by steps
  // up to 64, and keep a step only while it makes them read faster.
  static void SetHelpers(int helpers);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace os2
