// WinMessageBox: a window in a desktop session, a line on standard error
// otherwise.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_calls.h"
#include "platform/host/window_box.h"
#include "platform/os2.h"

namespace {

bool IsSet(const char* name) {
  const char* value = host::calls.getenv(name);
  return value != nullptr && *value != '\0';
}

bool WantsWindow() {
  if (const char* choice = host::calls.getenv("OS2_MESSAGEBOX")) {
    if (std::strcmp(choice, "console") == 0) return false;
    if (std::strcmp(choice, "window") == 0) return true;
  }
  return host::WindowBoxBuiltIn() && (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"));
}

void ShowConsoleBox(PCSZ caption, PCSZ text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

}  // namespace

ULONG WinMessageBox(HWND /*parent*/, HWND /*owner*/, PCSZ text, PCSZ caption,
                    ULONG /*windowId*/, ULONG /*style*/) {
  if (text == nullptr) text = "";
  if (caption == nullptr) caption = "";
  // A box is never lost: when no window can be shown, the console gets it.
  if (!WantsWindow() || !host::ShowWindowBox(caption, text)) {
    ShowConsoleBox(caption, text);
  }
  return MBID_OK;
}
