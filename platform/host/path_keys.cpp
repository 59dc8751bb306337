#include "platform/host/path_keys.h"

namespace host {

PathKeys::PathKeys(const SplitPath& split) {
  size_t size = split.root.size();
  for (const std::string& component : split.components) size += 1 + component.size();
  full_.reserve(size);
  full_ = split.root;
  for (const std::string& component : split.components) {
    full_ += '\0';
    full_ += component;
  }
}

std::string_view PathKeys::Of(size_t count) const {
  size_t end = 0;
  for (size_t i = 0; i <= count; ++i) {
    end = full_.find('\0', end + (i > 0));
    if (end == std::string::npos) return full_;
  }
  return std::string_view(full_).substr(0, end);
}

void EntryKey(std::string_view key, std::string_view name, std::string& into) {
  into.clear();
  if (key.empty()) return;
  into.reserve(key.size() + 1 + name.size());
  into += key;
  into += '\0';
  into += name;
}

}  // namespace host
