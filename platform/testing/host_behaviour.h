// Ways for a test to make the host behave as the case needs, said in the
// terms of what the program does (a directory that cannot be listed, files
// that cannot be created, scratch names all taken, another process racing
// for a name) rather than in those of the calls the platform happens to make
// for it. Each works through the host call table; ForgetHostBehaviour, or
// the end of a HostBehaviour's life, puts the real calls back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace host::behaviour {

// The bytes the runtime reads of a text file at a time. A test that needs
// content past what the first read brings in puts it beyond this.
extern const size_t kTextReadSize;

// While it lives, the behaviours below may be set; it puts the host's own
// calls back when it goes. One at a time.
class HostBehaviour {
 public:
  HostBehaviour();
  ~HostBehaviour();
  HostBehaviour(const HostBehaviour&) = delete;
  HostBehaviour& operator=(const HostBehaviour&) = delete;

  // The directory at host path `path` cannot be listed ("" for every
  // directory), as with mode 0311 for a user who is not root: names in it
  // are still found when spelt as on disk.
  void MakeUnreadable(const std::string& path);
  // Reading the entries of the directory at host path `path` gives the
  // first `entries` of them in the host's order, then fails with EIO, as a
  // disk error in the middle of a directory does.
  void BreakListingAfter(const std::string& path, int entries);
  // Creating a file fails with `error`: a scratch file, a replacement, the
  // probe's file.
  void FailFileCreation(int error);
  // Every scratch name (…CTN) is found to exist already.
  void TakeEveryScratchName();
  // Just before the platform creates its next file, `race` runs with the
  // host path of the directory and the name: another process taking the
  // name. Once.
  void BeforeNextCreation(std::function<void(const std::string& dir, const std::string& name)> race);
  // Just before the platform opens an existing entry to read, write or list
  // it (not to look it up or create it), `race` runs with the host path of
  // the directory and the entry's name, at each such open until it returns
  // true: another process putting something else under the name between
  // the lookup and the open.
  void BeforeOpening(std::function<bool(const std::string& dir, const std::string& name)> race);
  // Closing a descriptor open for writing only (not one open for reading
  // too) releases it and then reports `error`, as a network file system or
  // a full quota reports at the close data it could not write.
  void FailClosingWriteOnly(int error);

  // The two below watch calls that helper threads make too (the read-ahead
  // of a directory search): set them before those threads start, and give
  // them something safe to run from any thread at once (atomics, a check
  // of the calling thread). They run after the behaviours above.
  //
  // After each open of an entry by its name in a directory, `after` runs
  // with that name, in the thread that opened it, whatever the open gave:
  // another process changing the tree as the search passes by.
  void AfterEachOpen(std::function<void(std::string_view name)> after);
  // After each read of a directory's entries, `after` runs with the buffer
  // and what the read returned (its size in bytes, or -1), and may change
  // the entries or wait: a slow file system, or one whose listings do not
  // tell the entries' types.
  void AfterEachListingRead(std::function<void(void* entries, ssize_t size)> after);

  // How many files the platform has created (or tried to) since the
  // behaviour began.
  int creations() const;
};

}  // namespace host::behaviour
