// Owners of host handles, so that every path out of a call closes what it
// opened.
#pragma once

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/host/error_or.h"
#include "platform/host/host_calls.h"

namespace host {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and reports what close said: a write-back error can show here.
  // An interrupted close has released the descriptor all the same and must
  // not be repeated; whatever it may have left unwritten is for fsync to
  // tell, so it counts as done.
  std::error_code Close() {
    if (fd_ < 0) return {};
    int rc = calls.close(std::exchange(fd_, -1));
    return rc == 0 || errno == EINTR ? std::error_code() : LastError();
  }
  void Reset() {
    if (fd_ >= 0) {
      int saved = errno;
      calls.close(std::exchange(fd_, -1));
      errno = saved;
    }
  }

 private:
  int fd_ = -1;
};

// What one read of a directory from its start gave: its entries as
// getdents64 returned them, and the error the read ended with, if any.
struct KeptEntries {
  std::vector<char> records;
  std::error_code error;
};

// A directory descriptor that copies share, closed with the last of them: a
// held directory passes from the lookup to its callers without a dup.
class SharedDirFd {
 public:
  SharedDirFd() = default;
  // `unread`: `fd` was opened for reading and nothing has read it yet.
  SharedDirFd(Fd fd, bool unread = false)  // NOLINT: takes over an Fd
      : state_(fd.valid() ? std::make_shared<State>(State{std::move(fd), unread, {}})
                          : nullptr) {}

  int get() const { return state_ ? state_->fd.get() : -1; }
  bool valid() const { return state_ != nullptr; }
  // The descriptor for reading the directory's entries from the start, once:
  // the first caller after an unread open gets it, every later one -1.
  int TakeUnread() const {
    if (!state_ || !state_->unread) return -1;
    state_->unread = false;
    return state_->fd.get();
  }
  // What the first read of the directory gave, kept for the next caller
  // that would read it from the start, and taken by that one.
  void Keep(KeptEntries kept) const {
    if (state_) state_->kept = std::move(kept);
  }
  std::optional<KeptEntries> TakeKept() const {
    if (!state_) return std::nullopt;
    return std::exchange(state_->kept, std::nullopt);
  }

 private:
  struct State {
    Fd fd;
    bool unread = false;
    std::optional<KeptEntries> kept;
  };
  std::shared_ptr<State> state_;
};

// Retries a call that a signal interrupted.
template <typename F>
auto RetryOnIntr(F f) {
  decltype(f()) rc;
  do {
    rc = f();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// Writes all of `data` to `fd`, however many calls the host needs for it. A
// write that puts nothing is a full disk.
inline std::error_code WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = RetryOnIntr([&] { return calls.write(fd, data, size); });
    if (put < 0) return LastError();
    if (put == 0) return std::make_error_code(std::errc::no_space_on_device);
    data += put;
    size -= static_cast<size_t>(put);
  }
  return {};
}

}  // namespace host
