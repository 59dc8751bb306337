// Reading a small host file (a configuration or kernel table) whole.
#pragma once

#include <string>

namespace host {

// The content of `path`, or "" when it cannot be read.
std::string ReadSmallFile(const std::string& path);

}  // namespace host
