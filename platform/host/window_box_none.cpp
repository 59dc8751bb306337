#include "platform/host/window_box.h"

namespace host {

bool WindowBoxBuiltIn() { return false; }
bool ShowWindowBox(const char*, const char*) { return false; }

}  // namespace host
