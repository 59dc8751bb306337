#include "fuzz/captured_stderr.h"

#include <cstdlib>

#include "fuzz/fuzz_check.h"

namespace fuzzing {

CapturedStderr::CapturedStderr() : saved_(stderr) {
  memory_ = open_memstream(&buffer_, &size_);
  FUZZ_CHECK(memory_ != nullptr);
  // glibc lets a program point its stderr stream elsewhere.
  stderr = memory_;
}

CapturedStderr::~CapturedStderr() {
  Take();
  std::free(buffer_);
}

std::string CapturedStderr::Take() {
  if (memory_ == nullptr) return {};
  stderr = saved_;
  std::fclose(memory_);
  memory_ = nullptr;
  return std::string(buffer_, size_);
}

}  // namespace fuzzing
