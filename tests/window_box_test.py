#!/usr/bin/python3
"""End-to-end tests of the error boxes as a desktop user sees them.

`dialogs`: the program runs with a missing settings file on a virtual X
server with a window manager, as it would on a desktop. Each of its five
"File open failed." reports must appear as a window titled "Error", found
through the X server; its text and its one OK button are read through the
accessibility interface (AT-SPI), which reports what the dialog actually
shows. Each box is dismissed the way a user would (Enter, Escape, a click on
OK), and the next box must appear only then. The process must then exit 1.

`no-display`: where no window can be opened, each report comes on the
console instead, none lost.

Exits 77 (skipped) when the program was built without the window backend.
Run by CTest; the system interpreter is used because AT-SPI's Python
bindings are a Debian package.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
REPORTS = 5
CAPTION = "Error"
MESSAGE = "File open failed."
CONSOLE_LINE = f"{CAPTION}: {MESSAGE}"
SCREEN = (1024, 768)
TOOLS = ["Xvfb", "xfwm4", "dbus-daemon", "xdotool", "xprop", "import"]
# The sanitizers' settings reach the program under test.
PASSED_ON = ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, timeout, probe, interval=0.05):
    """Calls probe until it returns something true; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class Desktop:
    """A virtual X server with a window manager and a session bus, for the
    life of the object. Everything it starts is stopped again."""

    def __init__(self, root):
        self.processes = []
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(root, "desktop-home"),
            "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
        }
        os.makedirs(self.env["HOME"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.env["DISPLAY"] = self._start_x_server()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_session_bus()
        self._start(["xfwm4", "--compositor=off"], stderr=subprocess.DEVNULL)
        wait_for("the window manager", 30, lambda: self._window_manager_running())

    def _start(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def _start_x_server(self):
        # Xvfb picks a free display and writes its number to the pipe.
        read_end, write_end = os.pipe()
        width, height = SCREEN
        self._start(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                     f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        return f":{number}"

    def _start_session_bus(self):
        bus = self._start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        check(address, "the session bus did not start")
        return address

    def _window_manager_running(self):
        root = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        return "window id" in root

    def run(self, argv):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True)
        return done.stdout if done.returncode == 0 else ""

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def program_env(sandbox, extra):
    """The program's whole environment: the sandbox's drive C:, home, scratch
    directory and Templates folder (none), and the session's variables."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "OS2_DRIVE_C": os.path.join(sandbox, "drive-c"),
        "HOME": os.path.join(sandbox, "home"),
        "TMP": os.path.join(sandbox, "tmp"),
        "OS2_OBJECT_WP_TEMPS": "",
    }
    for name in ("drive-c/APP", "home", "tmp"):
        os.makedirs(os.path.join(sandbox, name), exist_ok=True)
    for name in PASSED_ON:
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra)
    return env


def start_program(binary, sandbox, extra):
    return subprocess.Popen([binary, "C:\\APP"], cwd=sandbox, env=program_env(sandbox, extra),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


# --- What the X server shows ------------------------------------------------

def error_windows(desktop):
    """The mapped windows titled exactly like the box."""
    found = desktop.run(["xdotool", "search", "--onlyvisible", "--name", f"^{CAPTION}$"])
    return [int(word) for word in found.split()]


def the_one_box(desktop, program, previous):
    """The single box on the screen, once a new one is there."""
    if program.poll() is not None:
        raise Failure(f"the program ended with {program.returncode}; stderr:\n"
                      f"{program.stderr.read()}")
    windows = error_windows(desktop)
    check(len(windows) <= 1, f"{len(windows)} boxes at once: {windows}")
    if windows and windows[0] != previous:
        return windows[0]
    return None


def window_property(desktop, window, name):
    line = desktop.run(["xprop", "-id", str(window), name])
    return line.partition("=")[2].strip()


def window_geometry(desktop, window):
    """Where the box stands on the screen, with the window manager's frame."""
    shell = desktop.run(["xdotool", "getwindowgeometry", "--shell", str(window)])
    values = dict(line.split("=", 1) for line in shell.split())
    x, y, width, height = (int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
    extents = window_property(desktop, window, "_NET_FRAME_EXTENTS")
    left, right, top, bottom = (int(value) for value in extents.split(",")) if extents else (0,) * 4
    return x - left, y - top, width + left + right, height + top + bottom


def focused_window(desktop):
    focus = desktop.run(["xdotool", "getwindowfocus"]).strip()
    return int(focus) if focus.isdigit() else None


def check_window(desktop, window, pid):
    check(window_property(desktop, window, "_NET_WM_PID") == str(pid),
          "the box does not belong to the program")
    check(window_property(desktop, window, "_NET_WM_NAME") == f'"{CAPTION}"',
          "the box's title is not the caption")
    check("_NET_WM_WINDOW_TYPE_DIALOG" in window_property(desktop, window, "_NET_WM_WINDOW_TYPE"),
          "the box is not a dialog window")
    state = window_property(desktop, window, "_NET_WM_STATE")
    check("_NET_WM_STATE_MODAL" in state, "the box is not modal")
    check("_NET_WM_STATE_SKIP_TASKBAR" not in state, "the box is hidden from the taskbar")
    x, y, width, height = window_geometry(desktop, window)
    centre = (x + width / 2, y + height / 2)
    for axis in (0, 1):
        off = abs(centre[axis] - SCREEN[axis] / 2)
        check(off <= SCREEN[axis] / 16,
              f"the box is not centred: {width}x{height} at {x},{y}")


# --- What the accessibility interface says the box shows ----------------------

def showing(accessible, pyatspi):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def descendants(accessible):
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def shown_box(pyatspi, pid):
    """The box the program shows, as the accessibility interface sees it."""
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is None or app.get_process_id() != pid:
            continue
        boxes = [window for window in app
                 if window is not None and showing(window, pyatspi)]
        if len(boxes) == 1:
            return boxes[0]
    return None


def check_box_contents(pyatspi, pid):
    box = wait_for("the box in the accessibility tree", 15, lambda: shown_box(pyatspi, pid))
    check(box.name == CAPTION, f"the box is named {box.name!r}")
    check(box.getRoleName() in ("alert", "dialog"), f"the box is a {box.getRoleName()}")
    visible = [node for node in descendants(box) if showing(node, pyatspi)]
    texts = []
    for node in visible:
        if node.getRoleName() == "label":
            text = node.queryText().getText(0, -1)
            if text:
                texts.append(text)
    check(texts == [MESSAGE], f"the box shows {texts!r}")
    buttons = [node for node in visible if node.getRoleName() == "push button"]
    check([button.name for button in buttons] == ["OK"],
          f"the box's buttons are {[button.name for button in buttons]!r}")
    icons = [node for node in visible if node.getRoleName() in ("icon", "image")]
    check(not icons, "the box shows an icon")
    return buttons[0]


# --- The two tests -------------------------------------------------------------

def dismiss(desktop, way, button, pyatspi):
    if way == "click":
        x, y, width, height = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        desktop.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2),
                     "click", "1"])
    else:
        # Through the X server's input, as a real key press comes.
        desktop.run(["xdotool", "key", way])


def test_dialogs(binary, root, screenshot):
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    check(not missing, f"missing tools: {' '.join(missing)} (scripts/install-deps installs them)")
    desktop = Desktop(root)
    program = None
    try:
        # The accessibility bindings talk to the session bus named here.
        os.environ.update(desktop.env)
        import pyatspi

        program = start_program(binary, os.path.join(root, "sandbox"), {
            name: desktop.env[name]
            for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        ways = ["Return", "Escape", "click", "Return", "Escape"]
        previous = None
        for number, way in enumerate(ways, start=1):
            window = wait_for(f"box {number}", 30, lambda: the_one_box(desktop, program, previous))
            try:
                check_window(desktop, window, program.pid)
                button = check_box_contents(pyatspi, program.pid)
            except Failure as failure:
                raise Failure(f"box {number}: {failure}") from None
            # Window managers differ in whether a new window gets the focus;
            # the box is given it, as a user would by clicking on it.
            desktop.run(["xdotool", "windowactivate", "--sync", str(window)])
            wait_for("the box to get the keyboard focus", 10,
                     lambda: focused_window(desktop) == window)
            if number == 1 and screenshot:
                desktop.run(["import", "-window", str(window), "-frame", screenshot])
                check(os.path.getsize(screenshot) > 0, "no screenshot")
            # The call waits for the user: the box stays, and no other comes.
            time.sleep(0.5)
            check(error_windows(desktop) == [window], f"box {number} did not stay alone")
            check(program.poll() is None, f"the program went on while box {number} was up")
            dismiss(desktop, way, button, pyatspi)
            wait_for(f"box {number} to close on {way}", 15,
                     lambda: window not in error_windows(desktop))
            print(f"box {number}: shown, dismissed by {way}")
            previous = window
        try:
            _, err = program.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end after box {REPORTS}: "
                          f"{error_windows(desktop)} on the screen") from None
        check(program.returncode == 1, f"exit code {program.returncode}; stderr:\n{err}")
        check(CONSOLE_LINE not in err, f"a report went to the console:\n{err}")
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        desktop.close()


def free_display_number():
    number = 4242
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    return number


def test_no_display(binary, root):
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    cases = [
        ("an X display that is not there", {"DISPLAY": f":{free_display_number()}"}),
        ("a Wayland display that is not there", {"WAYLAND_DISPLAY": "vordex-no-such-display"}),
        ("window boxes asked for, no display", {"OS2_MESSAGEBOX": "window"}),
    ]
    for name, extra in cases:
        sandbox = os.path.join(root, f"sandbox-{len(os.listdir(root))}")
        program = start_program(binary, sandbox, {"XDG_RUNTIME_DIR": runtime, **extra})
        try:
            _, err = program.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
            raise Failure(f"{name}: the program hung")
        lines = [line for line in err.splitlines() if line.startswith(f"{CAPTION}:")]
        check(lines == [CONSOLE_LINE] * REPORTS, f"{name}: stderr was\n{err}")
        check(program.returncode == 1, f"{name}: exit code {program.returncode}")
        print(f"{name}: {REPORTS} console lines")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("test", choices=["dialogs", "no-display"])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--window-backend", choices=["gtk", "none"], required=True)
    parser.add_argument("--screenshot", help="where to keep a picture of the first box")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    if args.window_backend == "none":
        print("skipped: built without the window backend")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="vordex-window-box-") as root:
        try:
            if args.test == "dialogs":
                test_dialogs(args.binary, root, args.screenshot)
            else:
                test_no_display(args.binary, root)
        except Failure as failure:
            print(f"FAILED: {failure}")
            return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
