// The runtime's whole-file calls: temporary names, remove, and the atomic
// replacement of a file by a finished new one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/host/cleanup.h"
#include "platform/host/fd.h"
#include "platform/host/metadata.h"
#include "platform/host/resolve.h"
#include "platform/host/write_back.h"
#include "platform/names.h"
#include "platform/report.h"
#include "platform/rt/text_file.h"
#include "platform/runtime.h"

namespace rt {
namespace {

constexpr size_t kMaxTempPath = 259;
constexpr unsigned kTempNames = 100000;

bool IsExistingDirectory(std::string_view path) {
  host::ErrorOr<host::Resolved> found = host::Resolve(path, host::Follow::Last);
  return found && found->isDirectory();
}

std::error_code Sync(int fd) {
  if (host::RetryOnIntr([&] { return host::calls.fsync(fd); }) != 0) {
    return host::LastError();
  }
  return {};
}

// Makes a rename in `dir` durable. The new content is already in place by
// then, so a failure here is not a failure of the replacement.
void SyncDirectory(const host::HeldDir& dir) {
  host::ErrorOr<host::Fd> fd = host::OpenForListing(dir);
  if (fd) Sync(fd->get());
}

// Copies the file open as `from` to `to`: all of it, or its first `size`
// bytes, starting the new file's write-back as it goes. The buffer is not
// cleared: only what a read put in it is written, and a small file then
// touches a page or two of it, not all 1 MiB.
std::error_code CopyContent(int from, int to, off_t size = -1) {
  constexpr size_t kBuffer = 1 << 20;
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  host::WriteBack writeBack(to);
  for (off_t at = 0;;) {
    const size_t want = size < 0 ? kBuffer : std::min(kBuffer, size_t(size - at));
    if (want == 0) return {};
    ssize_t got = host::RetryOnIntr([&] {
      return host::calls.pread(from, buffer.get(), want, at);
    });
    if (got < 0) return host::LastError();
    if (got == 0) return {};
    if (std::error_code ec = host::WriteAll(to, buffer.get(), size_t(got))) return ec;
    if (std::error_code ec = writeBack.Wrote(size_t(got))) return ec;
    at += got;
  }
}

// Gives the new file open as `to` what the old file open as `from` had:
// owner, group, permission bits, ACL and extended attributes, as far as the
// host lets us and never wider (host::CarryMetadata), as `sed -i` keeps
// them, so that its owner can still write it, a private file stays private
// and a shared one stays shared. `now`, when known, is the new file's own
// status. A report tells what was left out, or which step failed.
std::error_code TakeMetadata(int from, const struct stat& old, int to,
                             const struct stat* now = nullptr) {
  host::MetadataNotes notes;
  const std::error_code ec = host::CarryMetadata(from, old, to, now, notes);
  if (ec) {
    Report(notes.failure + " (" + ec.message() + "): the old file is kept");
    // This runtime reports EPERM as a path refused for leading into another
    // user's files; a refusal here is one of access.
    if (ec == std::errc::operation_not_permitted) {
      return std::make_error_code(std::errc::permission_denied);
    }
    return ec;
  }
  if (notes.aclNotStored) {
    Report("the new file's file system stores no ACLs: its mode gives the access "
           "the old file's ACL gave");
  }
  if (!notes.attributesSkipped.empty()) {
    Report("extended attributes the new file could not take, left out: " +
           notes.attributesSkipped);
  }
  return {};
}

// A file with other names (hard links) is replaced under one name only: the
// others keep the old content, as with `sed -i`. Said when it happens.
void ReportOtherNames(const host::HeldDir& dir, const std::string& name,
                      const struct stat& old) {
  if (old.st_nlink <= 1) return;
  const nlink_t others = old.st_nlink - 1;
  Report(host::HostPath::In(dir.host, name).text() + " had " +
         (others == 1 ? std::string("another name (a hard link): it keeps")
                      : std::to_string(others) + " other names (hard links): they keep") +
         " the old content; only this name has the new");
}

// A new file beside the file `name` of `dir`, under a name no run takes
// for its own scratch file, and the slot it is tracked by.
struct Beside {
  host::Fd fd;
  std::string name;
  int slot = host::kUntracked;
};

// Creates one, exclusively through the held directory.
host::ErrorOr<Beside> CreateBeside(const host::HeldDir& dir, const std::string& name) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%lx.new", int(host::calls.getpid()),
                  counter++, static_cast<unsigned long>(host::calls.time(nullptr)));
    std::string beside = "." + name + suffix;
    host::ErrorOr<host::CreatedFile> created =
        host::CreateTracked(dir.fd.get(), beside, O_WRONLY, 0600);
    if (created) return Beside{std::move(created->fd), std::move(beside), created->slot};
    if (created.error() != std::errc::file_exists) return created.error();
  }
  return std::make_error_code(std::errc::file_exists);
}

// The scratch file is gone or in place: the stream no longer stands for a
// file of ours. One that could not be removed stays tracked, to be tried
// again when the process ends.
void Settle(TextFile& source, bool removed, const host::HeldDir& dir,
            const std::string& name) {
  if (removed) {
    source.MovedTo(dir.Copy(), name);
  } else {
    source.Abandon();
  }
}

// Renames a file of ours over `toName` in `toDir`; from then on it is no
// longer ours to remove.
int PutInPlace(const host::HeldDir& fromDir, const std::string& fromName,
               int slot, const host::HeldDir& toDir, const std::string& toName) {
  host::HoldSignals hold;
  int rc = host::calls.renameat(fromDir.fd.get(), fromName.c_str(),
                                toDir.fd.get(), toName.c_str());
  if (rc == 0) host::ForgetTemporary(slot);
  return rc;
}

// The same for the scratch file behind `source`, which then stands for the
// file in its new place.
int PutInPlace(TextFile& source, const TextFile& target) {
  host::HoldSignals hold;
  int rc = host::calls.renameat(source.dir().fd.get(), source.name().c_str(),
                                target.dir().fd.get(), target.name().c_str());
  if (rc == 0) Settle(source, true, target.dir(), target.name());
  return rc;
}

// Removes a file of ours by its name in the held directory.
bool RemoveOurs(const host::HeldDir& dir, const std::string& name) {
  return host::calls.unlinkat(dir.fd.get(), name.c_str(), 0) == 0;
}

// Another file system: a rename cannot carry the file over, so its content
// goes into a new file beside the target first.
std::error_code ReplaceAcross(TextFile& source, TextFile& target) {
  host::ErrorOr<Beside> out = CreateBeside(target.dir(), target.name());
  if (!out) return out.error();
  std::error_code ec;
  if (source.fd() >= 0) {
    ec = CopyContent(source.fd(), out->fd.get());
  } else {
    // Closed for a rename that the host refused across mounts.
    host::ErrorOr<host::OpenedEntry> again =
        host::OpenInDir(source.dir(), source.name(), O_RDONLY | O_NOCTTY);
    ec = again ? CopyContent(again->fd.get(), out->fd.get()) : again.error();
  }
  // Nobody may see the new file open for writing once it is in place.
  if (std::error_code closed = source.CloseFile(); !ec) ec = closed;
  if (!ec) ec = TakeMetadata(target.fd(), target.st(), out->fd.get());
  if (!ec) ec = Sync(out->fd.get());
  if (std::error_code closed = out->fd.Close(); !ec) ec = closed;
  if (!ec && PutInPlace(target.dir(), out->name, out->slot, target.dir(), target.name()) != 0) {
    ec = host::LastError();
  }
  if (ec) {
    host::HoldSignals hold;
    if (RemoveOurs(target.dir(), out->name)) host::ForgetTemporary(out->slot);
    return ec;
  }
  SyncDirectory(target.dir());
  host::HoldSignals hold;
  Settle(source, RemoveOurs(source.dir(), source.name()), target.dir(), target.name());
  return {};
}

// The directory temporary names lie in, as a prefix of the name: TMP's when
// that is an existing directory and the whole name fits in 259 characters,
// else the current directory's ("").
std::string TempDirectory() {
  const char* tmp = host::calls.getenv("TMP");
  if (tmp == nullptr) return std::string();
  std::string candidate = tmp;
  if (!candidate.empty() && !os2::IsSeparator(candidate.back())) candidate += '\\';
  if (candidate.size() + 12 <= kMaxTempPath && IsExistingDirectory(tmp)) return candidate;
  return std::string();
}

// The next name of the process's sequence in `dir`; false when none is left.
bool NextTempName(const std::string& dir, std::string& name) {
  static unsigned sequence = 0;
  if (sequence >= kTempNames) return false;
  const unsigned process = static_cast<unsigned>(host::calls.getpid()) % 4096;
  char file[32];
  std::snprintf(file, sizeof file, "%03x%05u.CTN", process, sequence++);
  name = dir + file;
  return true;
}

}  // namespace

bool TempName(std::string& name) {
  const std::string dir = TempDirectory();
  while (NextTempName(dir, name)) {
    // A name the host cannot look up is taken to be free: creating it tells.
    const host::ErrorOr<host::Resolved> taken = host::Resolve(name, host::Follow::NotLast);
    if (!taken || (!taken->found() && !taken->refused)) return true;
  }
  return false;
}

TextStream CreateTempFile(std::error_code& ec) {
  const std::string dir = TempDirectory();
  std::string name;
  while (NextTempName(dir, name)) {
    // The lookup that finds the name free is the one the file is created
    // from: the name is not looked up a second time to open it.
    host::ErrorOr<host::Resolved> lookup = host::Resolve(name, host::Follow::NotLast);
    if (!lookup) {
      ec = lookup.error();
      return nullptr;
    }
    TextStream file = CreateAt(std::move(*lookup), ec);
    if (file || ec != std::errc::file_exists) return file;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return nullptr;
}

std::error_code Discard(TextStream file) {
  if (!file) return {};
  std::error_code ec;
  if (file->created()) {
    host::HoldSignals hold;
    const bool removed = RemoveOurs(file->dir(), file->name());
    if (!removed) ec = host::LastError();
    Settle(*file, removed, host::HeldDir(), std::string());
  }
  std::error_code closed = Close(std::move(file));
  return ec ? ec : closed;
}

std::error_code ReplaceWithPrefix(const host::HeldDir& dir, const std::string& name,
                                  host::OpenedEntry& file, off_t size, bool lock) {
  host::ErrorOr<Beside> out = CreateBeside(dir, name);
  if (!out) return out.error();
  std::error_code ec = CopyContent(file.fd.get(), out->fd.get(), size);
  if (!ec) ec = TakeMetadata(file.fd.get(), file.st, out->fd.get());
  if (!ec) ec = Sync(out->fd.get());
  // Read, and locked, through a descriptor of its own: nobody may see the
  // new file open for writing once it is in place.
  host::ErrorOr<host::OpenedEntry> in = ec;
  if (!ec) {
    in = host::OpenInDir(dir, out->name, O_RDONLY | O_NOCTTY);
    if (!in) ec = in.error();
  }
  if (!ec && lock &&
      host::RetryOnIntr([&] { return host::calls.flock(in->fd.get(), LOCK_EX); }) != 0) {
    ec = host::LastError();
  }
  if (std::error_code closed = out->fd.Close(); !ec) ec = closed;
  if (!ec && PutInPlace(dir, out->name, out->slot, dir, name) != 0) ec = host::LastError();
  if (ec) {
    host::HoldSignals hold;
    if (RemoveOurs(dir, out->name)) host::ForgetTemporary(out->slot);
    return ec;
  }
  SyncDirectory(dir);
  ReportOtherNames(dir, name, file.st);
  file = std::move(*in);
  return {};
}

namespace {

std::error_code ReplaceFileOnce(TextFile& source, TextFile& target) {
  if (std::error_code ec = source.writer().Flush()) return ec;
  const bool sameDevice = source.st().st_dev == target.dir().st.st_dev;
  // Owner, mode, ACL and attributes before the flush, so that the flush
  // makes them durable with the content: a change after it would leave the
  // inode to be written back some time after the rename.
  if (sameDevice) {
    if (std::error_code ec =
            TakeMetadata(target.fd(), target.st(), source.fd(), &source.st())) {
      return ec;
    }
  }
  if (std::error_code ec = Sync(source.fd())) return ec;
  if (sameDevice) {
    // Closed before it is put in place: another run that opens the new
    // settings file must not find it open for writing here.
    if (std::error_code ec = source.CloseFile()) return ec;
    if (PutInPlace(source, target) == 0) {
      SyncDirectory(target.dir());
      return {};
    }
    if (errno != EXDEV) return host::LastError();
  }
  return ReplaceAcross(source, target);
}

}  // namespace

std::error_code ReplaceFile(TextFile& source, TextFile& target) {
  // The target still stands for the old file, as it was when opened.
  const std::error_code ec = ReplaceFileOnce(source, target);
  if (!ec) ReportOtherNames(target.dir(), target.name(), target.st());
  return ec;
}

}  // namespace rt
