#include "platform/small_file.h"

#include <fcntl.h>

#include "platform/fd.h"

namespace host {

std::string ReadSmallFile(const std::string& path) {
  std::string content;
  Fd fd(RetryOnIntr([&] { return calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); }));
  if (!fd.valid()) return content;
  char buffer[4096];
  ssize_t got;
  while ((got = RetryOnIntr([&] {
            return calls.read(fd.get(), buffer, sizeof buffer);
          })) > 0) {
    content.append(buffer, size_t(got));
  }
  return content;
}

}  // namespace host
