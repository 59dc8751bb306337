// Text streams over host files: CR LF on disk, LF in memory.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/host/cleanup.h"
#include "platform/host/fd.h"
#include "platform/host/resolve.h"
#include "platform/host/share.h"
#include "platform/report.h"
#include "platform/rt/copy_lines.h"
#include "platform/rt/text_file.h"
#include "platform/runtime.h"

namespace rt {

void TextFileCloser::operator()(TextFile* file) const noexcept {
  if (file != nullptr) file->Close();
  delete file;
}

void TextFile::untrack() {
  if (tracked_ >= 0) host::ForgetTemporary(std::exchange(tracked_, -1));
}

namespace {

// A stream over `fd`, opened as what the lookup `found` found (or, for a
// new file, where it found nothing).
TextStream StreamOver(host::Fd fd, host::Resolved found, const struct stat& st) {
  return TextStream(new TextFile(std::move(fd), std::move(found.dir),
                                 std::move(found.name), st, std::string(found.dirKey())));
}

// The file that stands under the name the walk found, opened for reading,
// and what it is. Another run may have put a new file there since the walk,
// which is as good. Only a regular file is a text file; a FIFO or a device
// is refused without blocking on it.
host::ErrorOr<host::OpenedEntry> OpenExisting(const host::Resolved& found) {
  host::ErrorOr<host::OpenedEntry> opened =
      host::OpenInDir(found.dir, found.name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!opened) return opened;
  if (S_ISDIR(opened->st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(opened->st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  return opened;
}

// Takes the advisory lock that serialises this utility's runs on one settings
// file. The file may have been replaced while we waited for the lock; then
// the lock is on a file nobody reads any more, and the caller opens what now
// stands under the name: false. True when `file` is still the file found,
// its status then taken anew (the size may have changed while we waited).
host::ErrorOr<bool> LockCurrent(host::OpenedEntry& file, const host::Resolved& found) {
  if (host::RetryOnIntr([&] { return host::calls.flock(file.fd.get(), LOCK_EX); }) != 0) {
    return host::LastError();
  }
  struct stat now;
  if (host::calls.fstatat(found.dir.fd.get(), found.name.c_str(), &now,
                          AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone meanwhile: the next open tells. Any other failure is no sign of
    // another run and would fail the same way again.
    if (errno != ENOENT) return host::LastError();
    return false;
  }
  if (!host::SameFile(now, file.st)) return false;
  if (host::calls.fstat(file.fd.get(), &file.st) != 0) return host::LastError();
  return true;
}

// Removes a Ctrl-Z that is the file's very last byte, as the runtime does
// when a text file is opened for update. The byte is read through the
// descriptor that was checked. The file is not cut in place: a power loss
// could then leave its old size with the end of its last block zeroed (the
// host zeroes what lies past a new end), a NUL where the Ctrl-Z was. A new
// file without the byte takes its place instead, locked like the one it
// replaces, and `file` becomes it.
std::error_code DropTrailingCtrlZ(const host::Resolved& found, host::OpenedEntry& file,
                                  bool locked) {
  const off_t size = file.st.st_size;
  if (size <= 0) return {};
  char last = 0;
  if (host::RetryOnIntr([&] { return host::calls.pread(file.fd.get(), &last, 1, size - 1); }) !=
      1) {
    return host::LastError();
  }
  if (last != kCtrlZ) return {};
  return rt::ReplaceWithPrefix(found.dir, found.name, file, size - 1, locked);
}

// Whether this process may write the file found, by the host's own rules:
// none when it may, else the host's own cause (a read-only file system is
// EROFS, not a refusal of access).
std::error_code MayWrite(const host::Resolved& found, const struct stat& st) {
  // Read-only by the owner write bit, root included.
  if ((st.st_mode & S_IWUSR) == 0) return std::make_error_code(std::errc::permission_denied);
  if (host::calls.faccessat(found.dir.fd.get(), found.name.c_str(), W_OK, 0) != 0) {
    return host::LastError();
  }
  return {};
}

TextStream OpenForUpdate(host::Resolved found, Share share, std::error_code& ec) {
  // Bounded: each retry means another run replaced the file meanwhile. Each
  // opens the name in the directory found, which is not looked up again.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    host::ErrorOr<host::OpenedEntry> file = OpenExisting(found);
    if (!file) {
      ec = file.error();
      return nullptr;
    }
    ec = MayWrite(found, file->st);
    if (ec) return nullptr;
    if (share == Share::DenyWrite) {
      host::ErrorOr<bool> current = LockCurrent(*file, found);
      if (!current) {
        ec = current.error();
        return nullptr;
      }
      if (!*current) continue;
      if (host::OpenForWritingElsewhere(file->fd.get())) {
        ec = std::make_error_code(std::errc::text_file_busy);
        return nullptr;
      }
    }
    if (!DryRun()) {
      ec = DropTrailingCtrlZ(found, *file, share == Share::DenyWrite);
      if (ec) return nullptr;
    }
    return StreamOver(std::move(file->fd), std::move(found), file->st);
  }
  ec = std::make_error_code(std::errc::resource_unavailable_try_again);
  return nullptr;
}

TextStream OpenForReading(host::Resolved found, Share share, std::error_code& ec) {
  host::ErrorOr<host::OpenedEntry> file = OpenExisting(found);
  if (!file) {
    ec = file.error();
    return nullptr;
  }
  if (share == Share::DenyWrite && host::OpenForWritingElsewhere(file->fd.get())) {
    ec = std::make_error_code(std::errc::text_file_busy);
    return nullptr;
  }
  return StreamOver(std::move(file->fd), std::move(found), file->st);
}

TextStream CreateNew(host::Resolved missing, std::error_code& ec) {
  // Readable by its owner only: it gets the mode of the file it replaces
  // when it is put in its place.
  host::ErrorOr<host::CreatedFile> created =
      host::CreateTracked(missing.dir.fd.get(), missing.name, O_RDWR, 0600);
  if (!created) {
    ec = created.error();
    return nullptr;
  }
  struct stat st = {};
  host::calls.fstat(created->fd.get(), &st);
  TextStream stream = StreamOver(std::move(created->fd), std::move(missing), st);
  stream->MarkCreated(created->slot);
  return stream;
}

}  // namespace

TextStream CreateAt(host::Resolved resolved, std::error_code& ec) {
  if (resolved.state == host::Lookup::Found ||
      (resolved.state == host::Lookup::LastMissing && resolved.refused)) {
    ec = std::make_error_code(std::errc::file_exists);
    return nullptr;
  }
  if (resolved.state == host::Lookup::DirMissing) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return nullptr;
  }
  return CreateNew(std::move(resolved), ec);
}

TextStream Open(std::string_view path, Mode mode, Share share,
                std::error_code& ec) {
  ec.clear();
  const host::Follow follow =
      mode == Mode::CreateUpdate ? host::Follow::NotLast : host::Follow::Last;
  host::ErrorOr<host::Resolved> lookup = host::Resolve(path, follow);
  if (!lookup) {
    ec = lookup.error();
    return nullptr;
  }
  host::Resolved& resolved = *lookup;
  if (mode == Mode::CreateUpdate) return CreateAt(std::move(resolved), ec);
  if (resolved.state != host::Lookup::Found) {
    ec = std::make_error_code(resolved.refused ? std::errc::operation_not_permitted
                                                : std::errc::no_such_file_or_directory);
    return nullptr;
  }
  if (mode == Mode::ReadUpdate) return OpenForUpdate(std::move(resolved), share, ec);
  return OpenForReading(std::move(resolved), share, ec);
}

bool ReadLine(TextFile& file, std::string& line) { return file.reader().ReadLine(line); }
bool AtEnd(const TextFile& file) { return file.reader().atEnd(); }
bool Failed(const TextFile& file) { return file.reader().failed(); }
void Rewind(TextFile& file) { file.reader().Rewind(); }
void Write(TextFile& file, std::string_view text) { file.writer().Write(text); }
bool CopyLines(TextFile& from, TextFile& to, std::int64_t count) {
  return CopyLines(from.reader(), to.writer(), count);
}
void CopyRest(TextFile& from, TextFile& to) { CopyRest(from.reader(), to.writer()); }

struct DirectoryHolds::Held {
  std::vector<std::string> keys;
  std::vector<host::DirectoryHold> holds;
};

DirectoryHolds::DirectoryHolds() : held_(std::make_unique<Held>()) {}
DirectoryHolds::~DirectoryHolds() = default;

void DirectoryHolds::Keep(const TextFile& file) {
  const std::string& key = file.dirKey();
  if (key.empty() || !file.dir().fd.valid()) return;
  if (std::find(held_->keys.begin(), held_->keys.end(), key) != held_->keys.end()) return;
  held_->keys.push_back(key);
  held_->holds.emplace_back(key, file.dir());
}

std::error_code Close(TextStream file) {
  if (!file) return {};
  std::error_code ec = file->Close();
  file.reset();
  return ec;
}

}  // namespace rt
