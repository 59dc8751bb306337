// Text streams over host files: CR LF on disk, LF in memory.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/cleanup.h"
#include "platform/fd.h"
#include "platform/path_map.h"
#include "platform/runtime.h"
#include "platform/share.h"

namespace rt {

namespace {
constexpr size_t kBufferSize = 1 << 16;
constexpr char kCtrlZ = 26;
}  // namespace

class TextFile {
 public:
  TextFile(host::Fd fd, std::string hostPath)
      : fd_(std::move(fd)), hostPath_(std::move(hostPath)) {}

  bool ReadLine(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (inPos_ == in_.size() && !Fill()) break;
      const char* start = in_.data() + inPos_;
      const size_t available = in_.size() - inPos_;
      const void* lf = std::memchr(start, '\n', available);
      any = true;
      if (lf != nullptr) {
        const size_t length = static_cast<const char*>(lf) - start;
        line.append(start, length);
        inPos_ += length + 1;
        // The CR of a CR LF pair is part of the line end.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      line.append(start, available);
      inPos_ = in_.size();
    }
    if (failed_ || !any) return false;
    // A last line without a line end: a Ctrl-Z that ends it is the file's
    // very last byte, the end-of-text mark, and not part of the line.
    if (!line.empty() && line.back() == kCtrlZ) line.pop_back();
    return !line.empty();
  }

  void Write(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t lf = text.find('\n', start);
      if (lf == std::string_view::npos) {
        out_.append(text.substr(start));
        break;
      }
      out_.append(text.substr(start, lf - start));
      out_.append("\r\n");
      start = lf + 1;
    }
    if (out_.size() >= kBufferSize) Flush();
  }

  void Rewind() {
    in_.clear();
    inPos_ = 0;
    atEnd_ = false;
    failed_ = false;
    if (host::calls.lseek(fd_.get(), 0, SEEK_SET) < 0) failed_ = true;
  }

  std::error_code Close() {
    Flush();
    std::error_code closed = fd_.Close();
    return writeError_ ? writeError_ : closed;
  }

  bool atEnd() const { return atEnd_; }
  bool failed() const { return failed_; }

 private:
  bool Fill() {
    if (atEnd_ || failed_) return false;
    in_.resize(kBufferSize);
    inPos_ = 0;
    ssize_t got = host::RetryOnIntr(
        [&] { return host::calls.read(fd_.get(), in_.data(), in_.size()); });
    if (got <= 0) {
      in_.clear();
      (got == 0 ? atEnd_ : failed_) = true;
      return false;
    }
    in_.resize(static_cast<size_t>(got));
    return true;
  }

  void Flush() {
    size_t done = 0;
    while (!writeError_ && done < out_.size()) {
      ssize_t put = host::RetryOnIntr([&] {
        return host::calls.write(fd_.get(), out_.data() + done,
                                 out_.size() - done);
      });
      if (put < 0) {
        writeError_ = host::LastError();
      } else if (put == 0) {
        writeError_ = std::make_error_code(std::errc::no_space_on_device);
      } else {
        done += static_cast<size_t>(put);
      }
    }
    out_.clear();
  }

  host::Fd fd_;
  std::string hostPath_;
  std::vector<char> in_;
  size_t inPos_ = 0;
  bool atEnd_ = false;
  bool failed_ = false;
  std::string out_;
  std::error_code writeError_;
};

void TextFileCloser::operator()(TextFile* file) const noexcept {
  if (file != nullptr) file->Close();
  delete file;
}

namespace {

std::error_code Errc(std::errc e) { return std::make_error_code(e); }

// Opens an existing regular file for reading. A FIFO or a device is refused
// without blocking on it.
host::Fd OpenExisting(const std::string& hostPath, struct stat& st,
                      std::error_code& ec) {
  host::Fd fd(host::RetryOnIntr([&] {
    return host::calls.open(hostPath.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  }));
  if (!fd.valid()) {
    ec = host::LastError();
    return {};
  }
  if (host::calls.fstat(fd.get(), &st) != 0) {
    ec = host::LastError();
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    ec = Errc(std::errc::is_a_directory);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    ec = Errc(std::errc::invalid_argument);
    return {};
  }
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the advisory lock that serialises this utility's runs on one settings
// file. The file may have been replaced while we waited for the lock; then
// the lock is on a file nobody reads any more and the open starts again.
std::error_code LockCurrent(host::Fd& fd, const std::string& hostPath,
                            struct stat& st, bool& stale) {
  stale = false;
  if (host::RetryOnIntr([&] { return host::calls.flock(fd.get(), LOCK_EX); }) !=
      0) {
    return host::LastError();
  }
  struct stat now;
  if (host::calls.stat(hostPath.c_str(), &now) != 0) {
    // Gone meanwhile: the next open tells. Any other failure is no sign of
    // another run and would fail the same way again.
    if (errno != ENOENT) return host::LastError();
    stale = true;
    return {};
  }
  if (!SameFile(now, st)) {
    stale = true;
    return {};
  }
  // The size may have changed while we waited.
  if (host::calls.fstat(fd.get(), &st) != 0) return host::LastError();
  return {};
}

// Removes a Ctrl-Z that is the file's very last byte, as the runtime does
// when a text file is opened for update.
std::error_code DropTrailingCtrlZ(const std::string& hostPath,
                                  const struct stat& st, int readFd) {
  if (st.st_size <= 0) return {};
  char last = 0;
  if (host::RetryOnIntr([&] {
        return host::calls.pread(readFd, &last, 1, st.st_size - 1);
      }) != 1) {
    return host::LastError();
  }
  if (last != kCtrlZ) return {};
  host::Fd writer(host::RetryOnIntr([&] {
    return host::calls.open(hostPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY,
                            0);
  }));
  if (!writer.valid()) return host::LastError();
  if (host::RetryOnIntr([&] {
        return host::calls.ftruncate(writer.get(), st.st_size - 1);
      }) != 0) {
    return host::LastError();
  }
  return writer.Close();
}

TextStream OpenForUpdate(const std::string& hostPath, Share share,
                         std::error_code& ec) {
  // Bounded: each retry means another run replaced the file meanwhile.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    struct stat st;
    host::Fd fd = OpenExisting(hostPath, st, ec);
    if (!fd.valid()) return nullptr;
    // Read-only by the owner write bit, root included.
    if ((st.st_mode & S_IWUSR) == 0 ||
        host::calls.access(hostPath.c_str(), W_OK) != 0) {
      ec = Errc(std::errc::permission_denied);
      return nullptr;
    }
    if (share == Share::DenyWrite) {
      bool stale = false;
      ec = LockCurrent(fd, hostPath, st, stale);
      if (ec) return nullptr;
      if (stale) continue;
      if (host::OpenForWritingElsewhere(fd.get())) {
        ec = Errc(std::errc::text_file_busy);
        return nullptr;
      }
    }
    ec = DropTrailingCtrlZ(hostPath, st, fd.get());
    if (ec) return nullptr;
    return TextStream(new TextFile(std::move(fd), hostPath));
  }
  ec = Errc(std::errc::resource_unavailable_try_again);
  return nullptr;
}

TextStream OpenForReading(const std::string& hostPath, Share share,
                          std::error_code& ec) {
  struct stat st;
  host::Fd fd = OpenExisting(hostPath, st, ec);
  if (!fd.valid()) return nullptr;
  if (share == Share::DenyWrite && host::OpenForWritingElsewhere(fd.get())) {
    ec = Errc(std::errc::text_file_busy);
    return nullptr;
  }
  return TextStream(new TextFile(std::move(fd), hostPath));
}

TextStream CreateNew(const std::string& hostPath, std::error_code& ec) {
  host::HoldSignals hold;
  // O_EXCL also refuses a symbolic link, dangling or not, in the name's place.
  host::Fd fd(host::RetryOnIntr([&] {
    return host::calls.open(hostPath.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
  }));
  if (!fd.valid()) {
    ec = host::LastError();
    return nullptr;
  }
  host::TrackTemporary(hostPath);
  return TextStream(new TextFile(std::move(fd), hostPath));
}

}  // namespace

TextStream Open(std::string_view path, Mode mode, Share share,
                std::error_code& ec) {
  ec.clear();
  host::MappedPath mapped = host::MapPath(path);
  if (mapped.state == host::Lookup::Failed) {
    ec = {mapped.error, std::generic_category()};
    return nullptr;
  }
  if (mode == Mode::CreateUpdate) {
    if (mapped.state == host::Lookup::Found) {
      ec = Errc(std::errc::file_exists);
      return nullptr;
    }
    if (mapped.state == host::Lookup::DirMissing) {
      ec = Errc(std::errc::no_such_file_or_directory);
      return nullptr;
    }
    return CreateNew(mapped.host, ec);
  }
  if (mapped.state != host::Lookup::Found) {
    ec = Errc(std::errc::no_such_file_or_directory);
    return nullptr;
  }
  if (mode == Mode::ReadUpdate) return OpenForUpdate(mapped.host, share, ec);
  return OpenForReading(mapped.host, share, ec);
}

bool ReadLine(TextFile& file, std::string& line) { return file.ReadLine(line); }
bool AtEnd(const TextFile& file) { return file.atEnd(); }
bool Failed(const TextFile& file) { return file.failed(); }
void Rewind(TextFile& file) { file.Rewind(); }
void Write(TextFile& file, std::string_view text) { file.Write(text); }

std::error_code Close(TextStream file) {
  if (!file) return {};
  std::error_code ec = file->Close();
  file.reset();
  return ec;
}

}  // namespace rt
