// Collects what is written to the stderr stream while it lives, as a console
// message box writes its line there. Sanitizer reports write to the file
// descriptor directly and still reach the terminal.
#pragma once

#include <cstdio>
#include <string>

namespace fuzzing {

class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Ends the capture and returns what was written.
  std::string Take();

 private:
  std::FILE* saved_;
  std::FILE* memory_;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace fuzzing
