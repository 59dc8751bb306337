// Text streams over host files: CR LF on disk, LF in memory.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/cleanup.h"
#include "platform/fd.h"
#include "platform/path_map.h"
#include "platform/runtime.h"
#include "platform/share.h"

namespace rt {

namespace {
// What one read takes in. Fewer, larger reads cost less, and this is also the
// most of the file that is ever in memory at once.
constexpr size_t kReadSize = 1 << 19;
// Writes go out in whole blocks of this size at offsets that are multiples of
// it: the page cache then keeps the new file in large pieces and writes it
// back in few, which makes its flush to disk faster than that of the same
// bytes written at odd offsets.
constexpr size_t kWriteBlock = 1 << 16;
constexpr char kCtrlZ = 26;

// The first LF in [begin, end) that no CR precedes, or end. begin > 0: the
// byte before it is there to look at. Most lines of a settings file end in
// CR LF, so this looks at whole blocks first, in a form the compiler turns
// into vector instructions.
size_t FindBareLf(const char* data, size_t begin, size_t end) {
  constexpr size_t kBlock = 32;
  size_t i = begin;
  for (; i + kBlock <= end; i += kBlock) {
    unsigned char bare = 0;
    for (size_t j = 0; j < kBlock; ++j) {
      bare |= (data[i + j] == '\n') & (data[i + j - 1] != '\r');
    }
    if (bare) break;
  }
  for (; i < end; ++i) {
    if (data[i] == '\n' && data[i - 1] != '\r') return i;
  }
  return end;
}

// A buffer that is not cleared when it is taken: only the bytes a read or a
// copy puts in it are ever touched, so a small file costs only a few pages.
class Block {
 public:
  explicit Block(size_t capacity) : capacity_(capacity) {}
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  // Sets the size, up to the capacity; the bytes are whatever was there.
  void resize(size_t size) {
    if (!data_) data_.reset(new char[capacity_]);
    size_ = size;
  }
  void clear() { size_ = 0; }

 private:
  size_t capacity_;
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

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

  // Copies whole lines to `out` as ReadLine and then out.Write of the line
  // and an LF would, but in blocks: a line that ends in CR LF is passed on
  // as it stands, an LF alone becomes CR LF, and a last line without a line
  // end gains one (a Ctrl-Z that ends it is dropped). Stops after `count`
  // lines, or at the end of the file; false when fewer were left.
  bool CopyLines(TextFile& out, int64_t count) {
    while (count > 0) {
      const void* lf = inPos_ == in_.size()
                           ? nullptr
                           : std::memchr(in_.data() + inPos_, '\n',
                                         in_.size() - inPos_);
      if (lf == nullptr) {
        if (!MoreOfLine(out)) return CopyLastLine(out, count);
        continue;
      }
      const size_t end = static_cast<const char*>(lf) - in_.data() + 1;
      PassOn(out, end);
      --count;
    }
    return true;
  }

  // CopyLines up to the end of the file.
  void CopyRest(TextFile& out) {
    for (;;) {
      const void* lf = inPos_ == in_.size()
                           ? nullptr
                           : memrchr(in_.data() + inPos_, '\n',
                                     in_.size() - inPos_);
      if (lf == nullptr) {
        if (!MoreOfLine(out)) {
          CopyLastLine(out, 1);
          return;
        }
        continue;
      }
      PassOn(out, static_cast<const char*>(lf) - in_.data() + 1);
    }
  }

  void Write(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t lf = text.find('\n', start);
      if (lf == std::string_view::npos) {
        Append(text.data() + start, text.size() - start);
        break;
      }
      Append(text.data() + start, lf - start);
      Append("\r\n", 2);
      start = lf + 1;
    }
  }

  void Rewind() {
    in_.clear();
    inPos_ = 0;
    lineStarted_ = false;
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
  // Passes on the complete lines in [inPos_, end), which ends in an LF,
  // putting a CR before each LF that lacks one.
  void PassOn(TextFile& out, size_t end) {
    const char* data = in_.data();
    size_t from = inPos_;
    size_t scan = inPos_;
    if (scan == 0) {
      // Nothing stands before the first byte here: an LF there ends an empty
      // line. Any other byte may be the held end of a long line (see
      // MoreOfLine), and is no LF.
      if (data[0] == '\n') {
        out.Append("\r\n", 2);
        from = 1;
      }
      scan = 1;
    }
    for (;;) {
      const size_t bare = FindBareLf(data, scan, end);
      out.Append(data + from, bare - from);
      if (bare == end) break;
      out.Append("\r\n", 2);
      from = scan = bare + 1;
    }
    inPos_ = end;
    lineStarted_ = false;
  }

  // Reads on when the buffer holds no LF after inPos_: keeps the start of
  // the line and appends to it. A line longer than the buffer is passed on
  // but for its last byte, which tells whether a CR ends it. False at the
  // end of the file or on a read error.
  bool MoreOfLine(TextFile& out) {
    size_t held = in_.size() - inPos_;
    if (held == in_.capacity()) {
      out.Append(in_.data() + inPos_, held - 1);
      inPos_ += held - 1;
      held = 1;
      lineStarted_ = true;
    }
    if (held > 0 && inPos_ > 0) {
      std::memmove(in_.data(), in_.data() + inPos_, held);
    }
    in_.resize(held);
    inPos_ = 0;
    return Fill(held);
  }

  // The file has ended inside a line: the bytes still held are its end.
  bool CopyLastLine(TextFile& out, int64_t count) {
    if (failed_) return false;
    size_t end = in_.size();
    if (end > inPos_ && in_.data()[end - 1] == kCtrlZ) --end;
    if (end == inPos_ && !lineStarted_) return false;
    out.Append(in_.data() + inPos_, end - inPos_);
    out.Append("\r\n", 2);
    inPos_ = in_.size();
    lineStarted_ = false;
    return count == 1;
  }

  // Buffers what is written so that it reaches the file in whole blocks at
  // offsets that are multiples of the block size, which the page cache keeps
  // and writes back in large pieces. Whole blocks of a long run are written
  // from where they stand rather than copied.
  void Append(const char* data, size_t size) {
    while (size > 0) {
      if (out_.empty() && size >= kWriteBlock) {
        const size_t whole = size - size % kWriteBlock;
        WriteOut(data, whole);
        data += whole;
        size -= whole;
        continue;
      }
      const size_t at = out_.size();
      const size_t n = std::min(size, kWriteBlock - at);
      out_.resize(at + n);
      std::memcpy(out_.data() + at, data, n);
      data += n;
      size -= n;
      if (out_.size() == kWriteBlock) Flush();
    }
  }

  // Reads the next block into the buffer after its first `keep` bytes.
  bool Fill(size_t keep = 0) {
    if (atEnd_ || failed_) return false;
    in_.resize(in_.capacity());
    inPos_ = 0;
    ssize_t got = host::RetryOnIntr([&] {
      return host::calls.read(fd_.get(), in_.data() + keep, in_.size() - keep);
    });
    if (got <= 0) {
      in_.resize(keep);
      (got == 0 ? atEnd_ : failed_) = true;
      return false;
    }
    in_.resize(keep + static_cast<size_t>(got));
    return true;
  }

  void Flush() {
    WriteOut(out_.data(), out_.size());
    out_.clear();
  }

  // Writes to the file; after the first error nothing more is written.
  void WriteOut(const char* data, size_t size) {
    size_t done = 0;
    while (!writeError_ && done < size) {
      ssize_t put = host::RetryOnIntr([&] {
        return host::calls.write(fd_.get(), data + done, size - done);
      });
      if (put < 0) {
        writeError_ = host::LastError();
      } else if (put == 0) {
        writeError_ = std::make_error_code(std::errc::no_space_on_device);
      } else {
        done += static_cast<size_t>(put);
      }
    }
  }

  host::Fd fd_;
  std::string hostPath_;
  Block in_{kReadSize};
  size_t inPos_ = 0;
  bool atEnd_ = false;
  bool failed_ = false;
  // CopyLines has passed on the start of the line that begins at inPos_.
  bool lineStarted_ = false;
  Block out_{kWriteBlock};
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
bool CopyLines(TextFile& from, TextFile& to, std::int64_t count) {
  return from.CopyLines(to, count);
}
void CopyRest(TextFile& from, TextFile& to) { from.CopyRest(to); }

std::error_code Close(TextStream file) {
  if (!file) return {};
  std::error_code ec = file->Close();
  file.reset();
  return ec;
}

}  // namespace rt
