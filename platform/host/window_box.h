// The window form of WinMessageBox: a modal dialog in the desktop session.
// Builds without a window toolkit get the stand-in that never shows one.
#pragma once

namespace host {

// True when this build has a window backend at all.
bool WindowBoxBuiltIn();

// Shows a modal box with `caption` as its title, `text` and one OK button,
// and returns once the user has dismissed it. False when no window could be
// shown (no display, or one that did not answer within a few seconds, for
// example); the caller then uses the console.
bool ShowWindowBox(const char* caption, const char* text);

}  // namespace host
