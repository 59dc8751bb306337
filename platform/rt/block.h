// A byte buffer of a fixed capacity for the text streams.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>

namespace rt {

// Not cleared when it is taken, and not even allocated until it is first
// used: only the bytes a read or a copy puts in it are ever touched, so a
// small file costs only a few pages, and a stream that never writes has no
// write buffer.
class Block {
 public:
  explicit Block(size_t capacity) : capacity_(capacity) {}
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  // Sets the size, at most the capacity; the bytes are whatever was there.
  void resize(size_t size) {
    assert(size <= capacity_);
    if (!data_) data_.reset(new char[capacity_]);
    size_ = size <= capacity_ ? size : capacity_;
  }
  void clear() { size_ = 0; }

 private:
  size_t capacity_;
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

}  // namespace rt
