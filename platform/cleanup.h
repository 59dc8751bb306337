// Files this process is creating and has not yet put in place: removed if the
// process is stopped by SIGINT or SIGTERM, so an interrupted run leaves
// nothing behind.
#pragma once

#include <string>

namespace host {

void TrackTemporary(const std::string& hostPath);
void ForgetTemporary(const std::string& hostPath);

}  // namespace host
