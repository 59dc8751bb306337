// The names of the files an update makes on its way, as the tests know
// them: scratch files (three lower-case hex digits of the process id modulo
// 4096, a five-digit sequence number, ".CTN", e.g. 1a300000.CTN) and the
// copies made beside the settings file when the scratch file lies on another
// file system (a dot, the settings file's name, the process id, a counter,
// the time in hex, ".new").
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace testing_support {

// A scratch file's name, of process `pid` when that is given.
bool IsScratchName(const std::string& name, std::optional<pid_t> pid = std::nullopt);

// A copy made beside the settings file `settings` (its name only).
bool IsBesideName(const std::string& name, const std::string& settings = "VORDEX.INI");

}  // namespace testing_support
