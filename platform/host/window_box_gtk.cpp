// The window form of WinMessageBox with GTK 3.
//
// GTK is not linked: libgtk-3.so.0 is loaded with dlopen at the first box, so
// the program starts and works on a machine without GTK, and a run that shows
// no box never touches the window system. The GTK headers are used only for
// the exact types of the few functions taken from the library.
//
// GTK runs on a thread of its own, which makes every GTK call: opening a
// display can block for ever (a display server that accepts the connection
// and never answers), and the caller waits for it a bounded time only.

#include <dlfcn.h>
#include <errno.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/host/host_calls.h"
#include "platform/host/loaded_symbol.h"
#include "platform/host/window_box.h"

namespace host {
namespace {

constexpr const char* kGtkLibrary = "libgtk-3.so.0";

// The GTK and GLib functions the box needs, taken from the loaded library.
struct Gtk {
  decltype(&gtk_disable_setlocale) disable_setlocale;
  decltype(&gtk_init_check) init_check;
  decltype(&g_get_prgname) get_prgname;
  decltype(&g_set_prgname) set_prgname;
  decltype(&gtk_message_dialog_new) message_dialog_new;
  decltype(&gtk_window_set_title) window_set_title;
  decltype(&gtk_window_set_position) window_set_position;
  decltype(&gtk_window_set_skip_taskbar_hint) window_set_skip_taskbar_hint;
  decltype(&gtk_dialog_set_default_response) dialog_set_default_response;
  decltype(&gtk_dialog_run) dialog_run;
  decltype(&gtk_widget_destroy) widget_destroy;
  decltype(&gtk_events_pending) events_pending;
  decltype(&gtk_main_iteration) main_iteration;
};

bool ResolveAll(void* library, Gtk& gtk) {
  return TakeSymbol(library, "gtk_disable_setlocale", gtk.disable_setlocale) &&
         TakeSymbol(library, "gtk_init_check", gtk.init_check) &&
         TakeSymbol(library, "g_get_prgname", gtk.get_prgname) &&
         TakeSymbol(library, "g_set_prgname", gtk.set_prgname) &&
         TakeSymbol(library, "gtk_message_dialog_new", gtk.message_dialog_new) &&
         TakeSymbol(library, "gtk_window_set_title", gtk.window_set_title) &&
         TakeSymbol(library, "gtk_window_set_position", gtk.window_set_position) &&
         TakeSymbol(library, "gtk_window_set_skip_taskbar_hint",
                    gtk.window_set_skip_taskbar_hint) &&
         TakeSymbol(library, "gtk_dialog_set_default_response",
                    gtk.dialog_set_default_response) &&
         TakeSymbol(library, "gtk_dialog_run", gtk.dialog_run) &&
         TakeSymbol(library, "gtk_widget_destroy", gtk.widget_destroy) &&
         TakeSymbol(library, "gtk_events_pending", gtk.events_pending) &&
         TakeSymbol(library, "gtk_main_iteration", gtk.main_iteration);
}

// Loads GTK and opens the display. The library stays loaded for the rest of
// the process: GTK cannot be unloaded once its types are registered.
bool StartGtk(Gtk& gtk) {
  void* library = calls.dlopen(kGtkLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr || !ResolveAll(library, gtk)) return false;
  // The process's locale stays as it was: the logic's text handling must not
  // change under it because a box was shown.
  gtk.disable_setlocale();
  // The name the desktop shows for the window (its WM_CLASS).
  if (gtk.get_prgname() == nullptr) gtk.set_prgname(program_invocation_short_name);
  return gtk.init_check(nullptr, nullptr) != FALSE;
}

void RunDialog(const Gtk& gtk, const char* caption, const char* text) {
  // GTK_MESSAGE_OTHER: a plain box, no icon. Without a parent the dialog is
  // modal to the whole application.
  GtkWidget* dialog = gtk.message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", text);
  auto* window = reinterpret_cast<GtkWindow*>(dialog);
  gtk.window_set_title(window, caption);
  gtk.window_set_position(window, GTK_WIN_POS_CENTER);
  // The box is the program's only window: it must stay findable in the
  // taskbar when other windows cover it.
  gtk.window_set_skip_taskbar_hint(window, FALSE);
  // Enter presses OK; Escape closes the dialog.
  gtk.dialog_set_default_response(reinterpret_cast<GtkDialog*>(dialog),
                                  GTK_RESPONSE_OK);
  gtk.dialog_run(reinterpret_cast<GtkDialog*>(dialog));
  gtk.widget_destroy(dialog);
  // Let the window system take the window down before the call returns, so
  // that the next box never appears beside this one.
  while (gtk.events_pending()) gtk.main_iteration();
}

// How long the first box waits for GTK to load and open the display.
constexpr auto kDisplayWait = std::chrono::seconds(5);

// The thread that owns GTK, and the one box it is asked to show at a time.
// Never destroyed: a thread still stuck on a display that does not answer
// may wake up as the process ends.
class GtkThread {
 public:
  // Starts the thread and waits until GTK is up, it failed, or the time is
  // over. False unless GTK is up; then the thread is left to itself.
  bool Start() {
    // The thread is started with every signal blocked, so the process's
    // signals always reach the caller's thread, which holds SIGINT and
    // SIGTERM off around the steps that must not be cut.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    bool started = true;
    try {
      std::thread(&GtkThread::Run, this).detach();
    } catch (const std::system_error&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (!started) return false;
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kDisplayWait, [this] { return state_ != kStarting; })) {
      state_ = kAbandoned;
    }
    return state_ == kReady;
  }

  // Shows one box on the GTK thread and waits until it is dismissed.
  void Show(const char* caption, const char* text) {
    std::unique_lock lock(mutex_);
    caption_ = caption;
    text_ = text;
    shown_ = false;
    asked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return shown_; });
  }

 private:
  enum State { kStarting, kReady, kFailed, kAbandoned };

  // The thread never ends: when GTK could not start, or started too late,
  // it waits for a box that is never asked for. A thread that ended while
  // the process ends could race the exit (the leak check at exit among
  // others).
  void Run() {
    const bool started = StartGtk(gtk_);
    std::unique_lock lock(mutex_);
    if (state_ != kAbandoned) state_ = started ? kReady : kFailed;
    changed_.notify_all();
    for (;;) {
      changed_.wait(lock, [this] { return asked_; });
      asked_ = false;
      const char* caption = caption_;
      const char* text = text_;
      lock.unlock();
      RunDialog(gtk_, caption, text);
      lock.lock();
      shown_ = true;
      changed_.notify_all();
    }
  }

  Gtk gtk_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = kStarting;
  bool asked_ = false;
  bool shown_ = false;
  const char* caption_ = nullptr;
  const char* text_ = nullptr;
};

// The window system is started on the first box only, and a failure is kept:
// once the display could not be opened, or did not answer in time, every box
// goes to the console.
GtkThread* ReadyGtk() {
  static GtkThread* const thread = new GtkThread;
  static const bool ready = thread->Start();
  return ready ? thread : nullptr;
}

}  // namespace

bool WindowBoxBuiltIn() { return true; }

bool ShowWindowBox(const char* caption, const char* text) {
  GtkThread* gtk = ReadyGtk();
  if (gtk == nullptr) return false;
  gtk->Show(caption, text);
  return true;
}

}  // namespace host
