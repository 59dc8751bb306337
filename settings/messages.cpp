#include "settings/messages.h"

#include "platform/os2.h"

void ReportError(const char* text) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "Error", 0, MB_OK);
}
