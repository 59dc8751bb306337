// Ways for a test to make the host behave as the case needs, said in the
// terms of what the program does (a directory that cannot be listed, files
// that cannot be created, scratch names all taken, another process racing
// for a name) rather than in those of the calls the platform happens to make
// for it. Each works through the host call table; ForgetHostBehaviour, or
// the end of a HostBehaviour's life, puts the real calls back.
#pragma once

#include <functional>
#include <string>

namespace testing_host {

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
  // How many files the platform has created (or tried to) since the
  // behaviour began.
  int creations() const;
};

}  // namespace testing_host
