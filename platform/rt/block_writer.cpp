#include "platform/rt/block_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/host/fd.h"

namespace rt {

void BlockWriter::Write(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      Append(text.data() + start, text.size() - start);
      break;
    }
    Append(text.data() + start, lf - start);
    Append("\r\n", 2);
    start = lf + 1;
  }
}

void BlockWriter::Append(const char* data, size_t size) {
  while (size > 0) {
    if (out_.empty() && size >= kBlockSize) {
      const size_t whole = size - size % kBlockSize;
      WriteOut(data, whole);
      data += whole;
      size -= whole;
      continue;
    }
    const size_t at = out_.size();
    const size_t n = std::min(size, kBlockSize - at);
    out_.resize(at + n);
    std::memcpy(out_.data() + at, data, n);
    data += n;
    size -= n;
    if (out_.size() == kBlockSize) Flush();
  }
}

size_t BlockWriter::AppendWholeBlocks(const char* data, size_t size) {
  size_t taken = 0;
  if (!out_.empty()) {
    taken = kBlockSize - out_.size();
    if (size < taken) return 0;
    Append(data, taken);
  }
  const size_t whole = (size - taken) - (size - taken) % kBlockSize;
  if (whole > 0) WriteOut(data + taken, whole);
  return taken + whole;
}

std::error_code BlockWriter::Flush() {
  WriteOut(out_.data(), out_.size());
  out_.clear();
  return error_;
}

void BlockWriter::WriteOut(const char* data, size_t size) {
  if (error_) return;
  error_ = host::WriteAll(fd_, data, size);
  if (!error_) error_ = writeBack_.Wrote(size);
}

}  // namespace rt
