#include "platform/rt/line_reader.h"

#include <cstring>

#include "platform/host/fd.h"

namespace rt {

bool LineReader::ReadLine(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (pos_ == in_.size() && !Fill(0)) break;
    const char* start = in_.data() + pos_;
    const size_t available = in_.size() - pos_;
    const void* lf = std::memchr(start, '\n', available);
    any = true;
    if (lf != nullptr) {
      const size_t length = static_cast<const char*>(lf) - start;
      line.append(start, length);
      pos_ += length + 1;
      // The CR of a CR LF pair is part of the line end.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.append(start, available);
    pos_ = in_.size();
  }
  if (failed_ || !any) return false;
  // A last line without a line end: a Ctrl-Z that ends it is the file's
  // very last byte, the end-of-text mark, and not part of the line.
  if (!line.empty() && line.back() == kCtrlZ) line.pop_back();
  if (line.empty()) return false;
  // A CR that ends the file is its last line's end (a CR LF that lost its
  // LF), not text.
  if (line.back() == '\r') line.pop_back();
  return true;
}

void LineReader::Rewind() {
  pos_ = 0;
  midLine_ = false;
  atEnd_ = false;
  // What the file holds from its start is in the buffer already, and the
  // next read goes on after it (a small file, or the first pass stopped in
  // its first block): it is read from there again, not from the disk.
  if (fromStart_ && !failed_) return;
  in_.clear();
  before_ = 0;
  failed_ = false;
  fromStart_ = true;
  if (host::calls.lseek(fd_, 0, SEEK_SET) < 0) failed_ = true;
}

bool LineReader::ReadMore() {
  const size_t held = in_.size() - pos_;
  if (pos_ > 0) {
    fromStart_ = false;
    before_ = in_.data()[pos_ - 1];
    if (held > 0) std::memmove(in_.data(), in_.data() + pos_, held);
  }
  in_.resize(held);
  pos_ = 0;
  return Fill(held);
}

bool LineReader::Fill(size_t keep) {
  if (atEnd_ || failed_) return false;
  const size_t had = in_.size();
  const char last = had > 0 ? in_.data()[had - 1] : 0;
  in_.resize(in_.capacity());
  const ssize_t got = host::RetryOnIntr([&] {
    return host::calls.read(fd_, in_.data() + keep, in_.size() - keep);
  });
  if (got == 0 && keep == 0) {
    // The end: the bytes read before stay, all taken, for a rewind.
    in_.resize(had);
    pos_ = had;
    atEnd_ = true;
    return false;
  }
  pos_ = 0;
  if (keep < had) {
    fromStart_ = false;
    if (keep == 0) before_ = last;
  }
  if (got <= 0) {
    in_.resize(keep);
    (got == 0 ? atEnd_ : failed_) = true;
    return false;
  }
  in_.resize(keep + static_cast<size_t>(got));
  return true;
}

}  // namespace rt
