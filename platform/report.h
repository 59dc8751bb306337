// What a run tells about itself when asked (--verbose, --dry-run), and
// whether it may change anything. Both are settings of the whole process,
// made once by the program's main routine; both are off unless it turns
// them on.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace rt {

void SetReporting(bool on);
bool Reporting();
// One line on standard output: "vordex-setup: " and `text`, when reporting
// is on; nothing otherwise.
void Report(std::string_view text);

// A dry run changes nothing on disk: no settings file is rewritten or cut
// short, no scratch file made, nothing deleted. (Finding the Templates
// folder still creates and destroys the probe object, as a real run does.)
void SetDryRun(bool on);
bool DryRun();

// An error of this runtime's calls in a user's words ("No such file or
// directory", "held open for writing by another program", ...).
std::string Describe(std::error_code ec);

// The host path that `path` names now, for telling the user; `path` itself
// when it names nothing on the host.
std::string HostPathOf(std::string_view path);

}  // namespace rt
