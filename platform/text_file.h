// The text stream behind rt::TextStream, for the runtime's own files: the
// calls of runtime.h are its public face.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fd.h"
#include "platform/resolve.h"

namespace rt {

namespace text_file {
// What one read takes in. Fewer, larger reads cost less, and this is also the
// most of the file that is ever in memory at once.
inline constexpr size_t kReadSize = 1 << 19;
// Writes go out in whole blocks of this size at offsets that are multiples of
// it: the page cache then keeps the new file in large pieces and writes it
// back in few, which makes its flush to disk faster than that of the same
// bytes written at odd offsets.
inline constexpr size_t kWriteBlock = 1 << 16;
inline constexpr char kCtrlZ = 26;

// The first LF in [begin, end) that no CR precedes, or end. begin > 0: the
// byte before it is there to look at. Most lines of a settings file end in
// CR LF, so this looks at whole blocks first, in a form the compiler turns
// into vector instructions.
inline size_t FindBareLf(const char* data, size_t begin, size_t end) {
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

}  // namespace text_file

class TextFile {
 public:
  // A stream over `fd`, which was opened as `name` in `dir`; `st` is what
  // the file was then.
  TextFile(host::Fd fd, host::HeldDir dir, std::string name, const struct stat& st)
      : fd_(std::move(fd)), dir_(std::move(dir)), name_(std::move(name)), st_(st) {}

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
    if (!line.empty() && line.back() == text_file::kCtrlZ) line.pop_back();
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

  // Writes out what is buffered; the first error any write met.
  std::error_code FlushWrites() {
    Flush();
    return writeError_;
  }
  int fd() const { return fd_.get(); }
  // Closes the file itself, all written; the stream goes on standing for it.
  std::error_code CloseFile() {
    if (std::error_code ec = FlushWrites()) return ec;
    return fd_.Close();
  }
  const host::HeldDir& dir() const { return dir_; }
  const std::string& name() const { return name_; }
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
      const size_t bare = text_file::FindBareLf(data, scan, end);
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
    if (end > inPos_ && in_.data()[end - 1] == text_file::kCtrlZ) --end;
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
      if (out_.empty() && size >= text_file::kWriteBlock) {
        const size_t whole = size - size % text_file::kWriteBlock;
        WriteOut(data, whole);
        data += whole;
        size -= whole;
        continue;
      }
      const size_t at = out_.size();
      const size_t n = std::min(size, text_file::kWriteBlock - at);
      out_.resize(at + n);
      std::memcpy(out_.data() + at, data, n);
      data += n;
      size -= n;
      if (out_.size() == text_file::kWriteBlock) Flush();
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
  host::HeldDir dir_;
  std::string name_;
  struct stat st_;
  text_file::Block in_{text_file::kReadSize};
  size_t inPos_ = 0;
  bool atEnd_ = false;
  bool failed_ = false;
  // CopyLines has passed on the start of the line that begins at inPos_.
  bool lineStarted_ = false;
  text_file::Block out_{text_file::kWriteBlock};
  std::error_code writeError_;
  int tracked_ = -1;
  bool created_ = false;
};

// Puts in place of the file open as `fd`, named `name` in `dir`, a new file
// of its first `size` bytes, atomically and durably, as an update puts its
// own. The new file is locked (`lock`, for flock) before it is in place, so
// that no other run works on it meanwhile; then `fd` and `st` are its.
std::error_code ReplaceWithPrefix(const host::HeldDir& dir, const std::string& name,
                                  host::Fd& fd, struct stat& st, off_t size, bool lock);

}  // namespace rt
