#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/host/host_calls.h"
#include "platform/host/window_box.h"
#include "platform/os2.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::ScopedEnv;

int dlopenCalls = 0;

void* FailingDlopen(const char*, int) {
  ++dlopenCalls;
  return nullptr;
}

// The window toolkit can never be loaded here, and every load is counted;
// the real dialogs are tried end to end on a virtual display.
class MessageBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    dlopenCalls = 0;
    host::calls.dlopen = FailingDlopen;
  }
  void TearDown() override { host::calls = host::kRealCalls; }

  static std::string ShowBox() {
    testing::internal::CaptureStderr();
    const ULONG answer =
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "File open failed.", "Error", 0, MB_OK);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, MBID_OK);
    return err;
  }
};

struct Session {
  const char* name;
  std::optional<std::string> choice;   // OS2_MESSAGEBOX
  std::optional<std::string> display;  // DISPLAY
  std::optional<std::string> wayland;  // WAYLAND_DISPLAY
  bool mayLoadToolkit;
};

// Every way of reaching the console shows the same line. Only a session that
// asks for a window touches the toolkit, and a toolkit that failed to load is
// not tried again.
TEST_F(MessageBoxTest, FallsBackToOneConsoleLine) {
  const Session sessions[] = {
      {"console forced in a desktop session", "console", ":0", "wayland-0", false},
      {"no desktop session", std::nullopt, std::nullopt, std::nullopt, false},
      {"empty session variables", std::nullopt, "", "", false},
      {"unknown choice, no session", "dialog", std::nullopt, std::nullopt, false},
      {"X session, toolkit missing", std::nullopt, ":0", std::nullopt, true},
      {"Wayland session, toolkit missing", std::nullopt, std::nullopt, "wayland-0", true},
      {"window forced, toolkit missing", "window", std::nullopt, std::nullopt, true},
  };
  int loads = 0;
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name);
    ScopedEnv choice("OS2_MESSAGEBOX", session.choice);
    ScopedEnv display("DISPLAY", session.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", session.wayland);
    dlopenCalls = 0;
    EXPECT_EQ(ShowBox(), "Error: File open failed.\n");
    if (!session.mayLoadToolkit) {
      EXPECT_EQ(dlopenCalls, 0);
    }
    loads += dlopenCalls;
  }
  EXPECT_EQ(loads, host::WindowBoxBuiltIn() ? 1 : 0);
}

}  // namespace
