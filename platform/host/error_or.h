// The result of a host helper: a value, or the error that kept it from being
// had. Every helper of this layer that can fail returns one, so a caller
// tests it the same way everywhere: `if (!result) return result.error();`.
// The error is a std::error_code in the generic category (an errno value);
// a helper documents the few codes that mean something particular.
#pragma once

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace host {

template <typename T>
class ErrorOr {
 public:
  ErrorOr(T value) : value_(std::move(value)) {}
  ErrorOr(std::error_code error) : error_(error) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  std::error_code error() const { return error_; }

 private:
  std::optional<T> value_;
  std::error_code error_;
};

inline std::error_code ErrnoCode(int error) { return {error, std::generic_category()}; }
inline std::error_code LastError() { return ErrnoCode(errno); }

}  // namespace host
