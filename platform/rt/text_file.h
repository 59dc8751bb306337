// The text stream behind rt::TextStream, for the runtime's own files: the
// calls of runtime.h are its public face. A stream is an open file and where
// it was found; a line reader and a block writer do the reading and the
// writing, each with a buffer of its own that exists only once it is used.
#pragma once

#include <sys/stat.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/host/fd.h"
#include "platform/host/resolve.h"
#include "platform/rt/block_writer.h"
#include "platform/rt/line_reader.h"
#include "platform/runtime.h"

namespace rt {

class TextFile {
 public:
  // A stream over `fd`, which was opened as `name` in `dir`; `st` is what
  // the file was then. `dirKey` is the key under which the lookup's path
  // names `dir` (see host::DirectoryHold), "" when it names no directory
  // the file lies in.
  TextFile(host::Fd fd, host::HeldDir dir, std::string name, const struct stat& st,
           std::string dirKey = std::string())
      : fd_(std::move(fd)),
        dir_(std::move(dir)),
        name_(std::move(name)),
        dirKey_(std::move(dirKey)),
        st_(st),
        reader_(fd_.get()),
        writer_(fd_.get()) {}

  LineReader& reader() { return reader_; }
  const LineReader& reader() const { return reader_; }
  BlockWriter& writer() { return writer_; }

  // Flushes what is written and closes; the first error of a write or of
  // the close.
  std::error_code Close() {
    const std::error_code written = writer_.Flush();
    const std::error_code closed = fd_.Close();
    return written ? written : closed;
  }
  // Closes the file itself, all written; the stream goes on standing for it.
  std::error_code CloseFile() {
    if (std::error_code ec = writer_.Flush()) return ec;
    return fd_.Close();
  }

  int fd() const { return fd_.get(); }
  const host::HeldDir& dir() const { return dir_; }
  const std::string& name() const { return name_; }
  const std::string& dirKey() const { return dirKey_; }
  const struct stat& st() const { return st_; }

  // The file now lies under `name` in `dir`, and is no longer one this
  // process created and would remove.
  void MovedTo(host::HeldDir dir, std::string name) {
    dir_ = std::move(dir);
    name_ = std::move(name);
    created_ = false;
    untrack();
  }
  // No longer a file of ours to remove now; its tracking, if any, stays
  // until the process ends.
  void Abandon() {
    created_ = false;
    tracked_ = -1;
  }
  // A file this process created and has not put in place.
  bool created() const { return created_; }
  void MarkCreated(int slot) {
    created_ = true;
    tracked_ = slot;
  }
  // The slot that tracks a file this process created, or -1.
  int tracked() const { return tracked_; }
  void untrack();

 private:
  host::Fd fd_;
  host::HeldDir dir_;
  std::string name_;
  std::string dirKey_;
  struct stat st_;
  LineReader reader_;
  BlockWriter writer_;
  int tracked_ = -1;
  bool created_ = false;
};

// A new file, created exclusively where the lookup `resolved` found nothing
// (Mode::CreateUpdate of a path that lookup was of); file_exists when it
// found an entry there.
TextStream CreateAt(host::Resolved resolved, std::error_code& ec);

// Puts in place of the file open as `fd`, named `name` in `dir`, a new file
// of its first `size` bytes, atomically and durably, as an update puts its
// own. The new file is locked (`lock`, for flock) before it is in place, so
// that no other run works on it meanwhile; then `file` is it.
std::error_code ReplaceWithPrefix(const host::HeldDir& dir, const std::string& name,
                                  host::OpenedEntry& file, off_t size, bool lock);

// The next temporary name alone, by CreateTempFile's rule, without creating
// the file: names that exist are skipped; false when no name is left. For
// the tests of that rule: the program makes its scratch file with
// CreateTempFile, from the lookup that finds the name free.
bool TempName(std::string& name);

}  // namespace rt
