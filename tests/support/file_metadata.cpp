#include "tests/support/file_metadata.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <string_view>

namespace testing_support {

bool SetAccessList(const std::string& path, const char* text) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  const bool set = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  return set;
}

std::string AccessListOf(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
  acl_free(acl);
  if (text == nullptr) return "";
  std::string result = text;
  acl_free(text);
  return result;
}

Attributes AttributesOf(const std::string& path) {
  Attributes attributes;
  const ssize_t size = listxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return attributes;
  std::string names(size_t(size), '\0');
  names.resize(size_t(std::max<ssize_t>(0, listxattr(path.c_str(), names.data(), names.size()))));
  for (size_t at = 0; at < names.size(); at += std::string_view(names.c_str() + at).size() + 1) {
    const std::string name = names.c_str() + at;
    if (name.rfind("system.", 0) == 0) continue;
    std::string value(65536, '\0');
    const ssize_t got = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0) continue;
    value.resize(size_t(got));
    attributes[name] = value;
  }
  return attributes;
}

bool SetAttribute(const std::string& path, const std::string& name,
                  const std::string& value) {
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

bool KeepsAclsAndAttributes(const std::string& dir) {
  const std::string probe = dir + "/.acl-probe";
  const int fd = ::creat(probe.c_str(), 0600);
  if (fd < 0) return false;
  ::close(fd);
  const bool keeps = SetAccessList(probe, "u::rw,u:4242:r,g::-,m::r,o::-") &&
                     SetAttribute(probe, "user.probe", "1");
  ::unlink(probe.c_str());
  return keeps;
}

}  // namespace testing_support
