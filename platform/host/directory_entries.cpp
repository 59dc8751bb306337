#include "platform/host/directory_entries.h"

namespace host {
namespace {

// What one getdents64 call may return: a directory of a few hundred entries
// in one call, and little enough to allocate for each listing.
constexpr size_t kBlock = 32 * 1024;

}  // namespace

EntryReader EntryReader::Borrowing(int fd) {
  EntryReader reader;
  reader.fd_ = fd;
  return reader;
}

EntryReader EntryReader::Owning(Fd fd) {
  EntryReader reader = Borrowing(fd.get());
  reader.owned_ = std::move(fd);
  return reader;
}

EntryReader EntryReader::Replaying(KeptEntries kept) {
  EntryReader reader;
  reader.kept_ = std::move(kept);
  reader.replaying_ = true;
  reader.data_ = reader.kept_.records.data();
  reader.size_ = reader.kept_.records.size();
  return reader;
}

const struct dirent64* EntryReader::Next() {
  while (at_ >= size_) {
    if (ended_ || !Refill()) return nullptr;
  }
  const auto* entry = reinterpret_cast<const struct dirent64*>(data_ + at_);
  at_ += entry->d_reclen;
  return entry;
}

bool EntryReader::Refill() {
  ended_ = true;
  if (replaying_) {
    error_ = kept_.error;  // the kept read ended there, and so
    return false;
  }
  if (fd_ < 0) return false;
  // Not cleared: only what getdents64 puts in it is read.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBlock);
  const ssize_t got = RetryOnIntr([&] { return calls.getdents64(fd_, buffer_.get(), kBlock); });
  if (got < 0) {
    error_ = LastError();
    return false;
  }
  if (got == 0) return false;
  ended_ = false;
  data_ = buffer_.get();
  size_ = size_t(got);
  at_ = 0;
  return true;
}

}  // namespace host
