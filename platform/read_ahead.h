// Reading a drive's directories ahead of a depth-first walk of them. While a
// DirectoryReadAhead lives, helper threads open and read the directories that
// the walk will reach next, in the order it will reach them, and tell the
// walk for each what its own calls there would give: whether an entry could
// be the file it looks for, and which subdirectories a listing of directories
// would give, in their order. Where a file system answers slowly (a network
// one), the walk's own calls would each wait again. What the helpers cannot
// tell for certain they leave to the walk's calls; a helper that cannot
// start or fails makes the walk slower, nothing else.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace os2 {

class DirectoryReadAhead {
 public:
  // Reads ahead the directories of the drive of `start` (its drive prefix,
  // its first two characters): the root and down to `levels` below it,
  // hidden ones and those the walk would not enter left out, for a walk that
  // looks for a file called `name` in each. A start that is no drive path
  // reads nothing ahead.
  DirectoryReadAhead(std::string_view start, unsigned levels, std::string_view name);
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

  // What the helpers found of one directory.
  struct Directory {
    // False: they cannot tell (not read, a read that failed, a directory that
    // cannot be read, an entry whose kind the listing does not tell); the
    // walk makes its own calls there.
    bool known = false;
    // Nothing is found there nor below: a listing of its parent would not
    // give it (gone, the root of a kernel file system), or no step into it
    // is allowed (another user's).
    bool empty = false;
    // An entry's name equals the name looked for without regard to case:
    // only then can the file be there.
    bool mayHoldName = false;
    // The subdirectories a listing of directories gives, in its order, "."
    // and ".." left out; none asked for below the deepest level.
    std::vector<std::string> subdirectories;
  };
  // What the helpers found of `directory`, a drive path that ends in a
  // backslash, waiting for a helper that is reading it; each directory's
  // account is given once.
  Directory Take(std::string_view directory);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace os2
