// The host path of a held directory, for messages and for the few callers
// that name a file by its path: kept as the directory it was found in and its
// name, and joined only when asked. A walk holds every directory it passes
// and names few, so a copy shares the parts and a step adds one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace host {

class HostPath {
 public:
  HostPath() = default;
  HostPath(std::string whole);  // NOLINT: a path given whole converts
  HostPath(const char* whole) : HostPath(std::string(whole)) {}  // NOLINT

  // The entry `name` of the directory `dir`.
  static HostPath In(const HostPath& dir, std::string_view name);

  // The path, as JoinHost joins each step.
  std::string text() const;

 private:
  struct Part {
    std::shared_ptr<const Part> dir;  // null: `name` is the whole path
    std::string name;
  };
  static std::string TextOf(const Part& part);
  std::shared_ptr<const Part> last_;
};

}  // namespace host
