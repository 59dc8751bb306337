// Writing a text file in whole blocks, every LF as CR LF.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <system_error>

#include "platform/host/write_back.h"
#include "platform/rt/block.h"

namespace rt {

class BlockWriter {
 public:
  // Writes go out in whole blocks of this size at offsets that are multiples
  // of it: the page cache then keeps the new file in large pieces and writes
  // it back in few, which makes its flush to disk faster than that of the
  // same bytes written at odd offsets.
  static constexpr size_t kBlockSize = 1 << 16;
  // Every this many bytes written, the write-back of those bytes is started
  // (see host::WriteBack).
  static constexpr off_t kWriteBackSize = host::WriteBack::kStep;

  // Writes to the file open as `fd`, which the caller owns.
  explicit BlockWriter(int fd) : fd_(fd), writeBack_(fd) {}

  // `text` with every LF as CR LF.
  void Write(std::string_view text);
  // The bytes as they are. Whole blocks of a long run are written from
  // where they stand rather than copied.
  void Append(const char* data, size_t size);
  // The longest start of [data, data + size) that ends the file written so
  // far on a block boundary: what is buffered, completed from `data`, then
  // whole blocks written from where they stand. Returns how many bytes of
  // `data` it took; the rest is the caller's to pass on later.
  size_t AppendWholeBlocks(const char* data, size_t size);
  // Writes out what is buffered; returns the first error any write met.
  // After an error nothing more is written.
  std::error_code Flush();
  std::error_code error() const { return error_; }

 private:
  void WriteOut(const char* data, size_t size);

  int fd_;
  host::WriteBack writeBack_;
  Block out_{kBlockSize};
  std::error_code error_;
};

}  // namespace rt
