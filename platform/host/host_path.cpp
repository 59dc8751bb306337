#include "platform/host/host_path.h"

#include <utility>

#include "platform/host/path_map.h"

namespace host {

HostPath::HostPath(std::string whole)
    : last_(std::make_shared<const Part>(Part{nullptr, std::move(whole)})) {}

HostPath HostPath::In(const HostPath& dir, std::string_view name) {
  HostPath path;
  // A directory with no path yet is the empty one, which JoinHost joins as
  // it joins any other.
  std::shared_ptr<const Part> of = dir.last_ ? dir.last_ : HostPath(std::string()).last_;
  path.last_ = std::make_shared<const Part>(Part{std::move(of), std::string(name)});
  return path;
}

std::string HostPath::text() const { return last_ ? TextOf(*last_) : std::string(); }

std::string HostPath::TextOf(const Part& part) {
  return part.dir ? JoinHost(TextOf(*part.dir), part.name) : part.name;
}

}  // namespace host
