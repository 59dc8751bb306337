// Reading a text file line by line, CR LF or LF at the end of each, in large
// blocks.
#pragma once

#include <string>

#include "platform/rt/block.h"

namespace rt {

inline constexpr char kCtrlZ = 26;

class LineReader {
 public:
  // What one read takes in. Fewer, larger reads cost less, and this is also
  // the most of the file that is ever in memory at once.
  static constexpr size_t kReadSize = 1 << 19;

  // Reads the file open as `fd`, which the caller owns.
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line end (LF, or CR LF) into `line`. A last
  // line without a line end is read too, but for a Ctrl-Z that ends the file
  // and a CR that ends it (a CR LF that lost its LF).
  // False when no further line could be read.
  bool ReadLine(std::string& line);
  // Back to the start of the file, the end and error marks cleared. While
  // the buffer still holds the file from its start, nothing is read again.
  void Rewind();
  bool atEnd() const { return atEnd_; }
  bool failed() const { return failed_; }

  // For a copy that takes the lines in blocks (see copy_lines.h): the bytes
  // read and not yet taken are [data() + pos(), data() + size()).
  const char* data() const { return in_.data(); }
  size_t pos() const { return pos_; }
  size_t size() const { return in_.size(); }
  size_t capacity() const { return in_.capacity(); }
  void Take(size_t count) { pos_ += count; }
  // The byte of the file just before data()[0], or 0 at the file's start:
  // whether an LF there follows a CR.
  char before() const { return before_; }
  // Moves the bytes not yet taken to the front and reads more after them.
  // False at the end of the file or on a read error.
  bool ReadMore();
  // Whether a copy has passed on the start of the line that begins at pos():
  // a line longer than the buffer goes out in pieces.
  bool midLine() const { return midLine_; }
  void setMidLine(bool midLine) { midLine_ = midLine; }

 private:
  // Reads the next block into the buffer after its first `keep` bytes.
  bool Fill(size_t keep);

  int fd_;
  Block in_{kReadSize};
  size_t pos_ = 0;
  bool atEnd_ = false;
  bool failed_ = false;
  bool midLine_ = false;
  // The buffer holds the file from its first byte on, and the descriptor's
  // offset stands just after it: no block read since the open or the last
  // rewind has been let go of.
  bool fromStart_ = true;
  char before_ = 0;
};

}  // namespace rt
