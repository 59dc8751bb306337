#include "platform/host/small_file.h"

#include <fcntl.h>

#include "platform/host/fd.h"
#include "platform/host/resolve.h"

namespace host {

ErrorOr<SmallFile> ReadSmallFile(const std::string& path, size_t cap) {
  const ErrorOr<Resolved> lookup = Resolve(path, Follow::Last, Names::Exact);
  if (!lookup) return lookup.error();
  const Resolved& found = *lookup;
  if (!found.found()) return ErrnoCode(ENOENT);
  if (!S_ISREG(found.st.st_mode)) return ErrnoCode(EINVAL);
  if (static_cast<unsigned long long>(found.st.st_size) > cap) return ErrnoCode(EFBIG);
  ErrorOr<Fd> fd = OpenFound(found, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd) return fd.error();
  SmallFile file;
  file.st = found.st;
  char buffer[4096];
  for (;;) {
    const ssize_t got =
        RetryOnIntr([&] { return calls.read(fd->get(), buffer, sizeof buffer); });
    if (got < 0) return LastError();
    if (got == 0) return file;
    // A file that grows while it is read is still held to the cap.
    if (file.content.size() + size_t(got) > cap) return ErrnoCode(EFBIG);
    file.content.append(buffer, size_t(got));
  }
}

}  // namespace host
