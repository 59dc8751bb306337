#!/usr/bin/python3
"""End-to-end tests of the error boxes as a desktop user sees them.

`dialogs`: the program runs with a missing settings file on a virtual X
server with a window manager, as it would on a desktop. Each of its five
"File open failed." reports must appear as a window titled "Error", found
through the X server; its text and its one OK button are read through the
accessibility interface (AT-SPI), which reports what the dialog actually
shows. Each box is dismissed the way a user would (Enter, Escape, a click on
OK), and the next box must appear only then. The process must then exit 1.

`wayland-dialogs`: the same under a headless Wayland compositor (weston),
with no X display at all. Each box is found through AT-SPI alone, as a
Wayland compositor tells a client nothing of other windows; a headless
compositor has no seat, so no key or click can reach the box, and each is
dismissed through the OK button's own AT-SPI action.

`no-display`: where no window can be opened, each report comes on the
console instead, none lost.

`stopped-display`: an X server, and a Wayland compositor, that accept the
connection and never answer (stopped with SIGSTOP): the program gives up on
them and prints the five reports on the console within the bound.

Exits 77 (skipped) when the program was built without the window backend.
Run by CTest; the system interpreter is used because AT-SPI's Python
bindings are a Debian package.
"""

import argparse
import glob
import os
import shutil
import signal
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
# The Wayland desktop's plain background.
BACKGROUND = "#3c5a78"
X11_TOOLS = ["Xvfb", "xfwm4", "dbus-daemon", "xdotool", "xprop", "import"]
WAYLAND_TOOLS = ["weston", "weston-screenshooter", "dbus-daemon", "convert"]
# A display that does not answer is given up within this many seconds.
DEAD_DISPLAY_BOUND = 10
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


class Session:
    """Processes of a desktop session (a display server, a session bus, ...)
    for the life of the object, with the environment they share. Everything
    it starts is stopped again."""

    def __init__(self, root):
        self.processes = []
        self.root = root
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(root, "desktop-home"),
            "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
        }
        os.makedirs(self.env["HOME"], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)

    def _start(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def start_x_server(self):
        """A virtual X server; returns its process and sets DISPLAY."""
        # Xvfb picks a free display and writes its number to the pipe.
        read_end, write_end = os.pipe()
        width, height = SCREEN
        server = self._start(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                              f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
                             pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"
        return server

    def start_compositor(self, extra=()):
        """A headless weston with the desktop shell, drawing with pixman so
        that a screenshot shows something; returns its process and sets
        WAYLAND_DISPLAY."""
        config = os.path.join(self.root, "weston.ini")
        with open(config, "w") as file:
            # A plain background, no panel: a screenshot crops to the box.
            file.write("[core]\nidle-time=0\n[shell]\npanel-position=none\n"
                       f"background-color=0xff{BACKGROUND[1:]}\nlocking=false\n")
        name = "wayland-vordex"
        width, height = SCREEN
        server = self._start(["weston", "--backend=headless-backend.so", "--use-pixman",
                              f"--width={width}", f"--height={height}", f"--socket={name}",
                              f"--config={config}", "--idle-time=0",
                              f"--log={os.path.join(self.root, 'weston.log')}", *extra],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], name)
        wait_for("weston's socket", 30,
                 lambda: os.path.exists(socket) or server.poll() is not None)
        check(server.poll() is None, f"weston did not start; see {self.root}/weston.log")
        self.env["WAYLAND_DISPLAY"] = name
        return server

    def start_session_bus(self):
        bus = self._start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        check(address, "the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def run(self, argv, **kwargs):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True, **kwargs)
        return done.stdout if done.returncode == 0 else ""

    def close(self):
        for process in reversed(self.processes):
            # A stopped server takes the signal once it runs again.
            process.send_signal(signal.SIGCONT)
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


# --- What the accessibility interface says the program shows --------------------

def showing(accessible, pyatspi):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def descendants(accessible):
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def program_windows(pyatspi, pid):
    """The program's windows on the screen, as the accessibility interface
    sees them: (the window's object path, the window). A window that goes
    away while it is read counts as gone."""
    desktop = pyatspi.Registry.getDesktop(0)
    windows = []
    for index in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(index)
            if app is None or app.get_process_id() != pid:
                continue
            windows += [(window.path, window) for window in app
                        if window is not None and showing(window, pyatspi)]
        except Exception:  # the object went away under the call (GLib.GError)
            continue
    return windows


def check_box_contents(pyatspi, pid, texts_shown):
    """The box's name, role, texts and buttons; returns its OK button."""
    def one_box():
        windows = program_windows(pyatspi, pid)
        return windows[0][1] if len(windows) == 1 else None

    box = wait_for("the box in the accessibility tree", 15, one_box)
    check(box.name == CAPTION, f"the box is named {box.name!r}")
    check(box.getRoleName() in ("alert", "dialog"), f"the box is a {box.getRoleName()}")
    visible = [node for node in descendants(box) if showing(node, pyatspi)]
    texts = []
    for node in visible:
        if node.getRoleName() == "label":
            text = node.queryText().getText(0, -1)
            if text:
                texts.append(text)
    check(texts == texts_shown, f"the box shows {texts!r}, not {texts_shown!r}")
    buttons = [node for node in visible if node.getRoleName() == "push button"]
    check([button.name for button in buttons] == ["OK"],
          f"the box's buttons are {[button.name for button in buttons]!r}")
    icons = [node for node in visible if node.getRoleName() in ("icon", "image")]
    check(not icons, "the box shows an icon")
    return buttons[0]


# --- The two desktops ------------------------------------------------------------

class X11Desktop(Session):
    """A virtual X server with a window manager and a session bus. Boxes are
    found as the X server's windows, and dismissed by keys and clicks through
    the X server's input, as a user's come."""

    tools = X11_TOOLS
    variables = ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")
    ways = ["Return", "Escape", "click", "Return", "Escape"]
    # The title is the window manager's, outside the box's own widgets.
    texts_shown = [MESSAGE]

    def __init__(self, root):
        super().__init__(root)
        self.start_x_server()
        self.start_session_bus()
        self._start(["xfwm4", "--compositor=off"], stderr=subprocess.DEVNULL)
        wait_for("the window manager", 30, lambda: self._window_manager_running())

    def _window_manager_running(self):
        root = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        return "window id" in root

    def boxes(self, pyatspi, pid):
        """The mapped windows titled exactly like the box."""
        found = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{CAPTION}$"])
        return [int(word) for word in found.split()]

    def window_property(self, window, name):
        line = self.run(["xprop", "-id", str(window), name])
        return line.partition("=")[2].strip()

    def window_geometry(self, window):
        """Where the box stands on the screen, with the window manager's frame."""
        shell = self.run(["xdotool", "getwindowgeometry", "--shell", str(window)])
        values = dict(line.split("=", 1) for line in shell.split())
        x, y, width, height = (int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
        extents = self.window_property(window, "_NET_FRAME_EXTENTS")
        left, right, top, bottom = ((int(value) for value in extents.split(","))
                                    if extents else (0,) * 4)
        return x - left, y - top, width + left + right, height + top + bottom

    def focused_window(self):
        focus = self.run(["xdotool", "getwindowfocus"]).strip()
        return int(focus) if focus.isdigit() else None

    def check_window(self, window, pid):
        check(self.window_property(window, "_NET_WM_PID") == str(pid),
              "the box does not belong to the program")
        check(self.window_property(window, "_NET_WM_NAME") == f'"{CAPTION}"',
              "the box's title is not the caption")
        check("_NET_WM_WINDOW_TYPE_DIALOG"
              in self.window_property(window, "_NET_WM_WINDOW_TYPE"),
              "the box is not a dialog window")
        state = self.window_property(window, "_NET_WM_STATE")
        check("_NET_WM_STATE_MODAL" in state, "the box is not modal")
        check("_NET_WM_STATE_SKIP_TASKBAR" not in state, "the box is hidden from the taskbar")
        x, y, width, height = self.window_geometry(window)
        centre = (x + width / 2, y + height / 2)
        for axis in (0, 1):
            off = abs(centre[axis] - SCREEN[axis] / 2)
            check(off <= SCREEN[axis] / 16,
                  f"the box is not centred: {width}x{height} at {x},{y}")

    def focus(self, window):
        # Window managers differ in whether a new window gets the focus;
        # the box is given it, as a user would by clicking on it.
        self.run(["xdotool", "windowactivate", "--sync", str(window)])
        wait_for("the box to get the keyboard focus", 10,
                 lambda: self.focused_window() == window)

    def screenshot(self, window, path):
        self.run(["import", "-window", str(window), "-frame", path])

    def dismiss(self, way, button, pyatspi):
        if way == "click":
            x, y, width, height = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            self.run(["xdotool", "mousemove", "--sync", str(x + width // 2),
                      str(y + height // 2), "click", "1"])
        else:
            # Through the X server's input, as a real key press comes.
            self.run(["xdotool", "key", way])


class WaylandDesktop(Session):
    """A headless weston and a session bus, and no X display. A Wayland
    client learns nothing of other clients' windows, so the boxes are found
    through the accessibility interface; the compositor, not the program,
    places them, so where they stand is not checked. A headless compositor
    has no seat (no keyboard, no pointer): each box is dismissed through its
    OK button's accessibility action, the path a screen reader takes."""

    tools = WAYLAND_TOOLS
    variables = ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")
    ways = ["the OK button's action"] * REPORTS
    # With client-side decorations the box draws its own title.
    texts_shown = [CAPTION, MESSAGE]

    def __init__(self, root):
        super().__init__(root)
        # The debug interface lets weston-screenshooter take a picture.
        self.start_compositor(extra=["--debug"])
        self.start_session_bus()

    def boxes(self, pyatspi, pid):
        return [path for path, _ in program_windows(pyatspi, pid)]

    def check_window(self, box, pid):
        pass  # the accessibility tree is the program's own: its contents say all

    def focus(self, box):
        pass  # no seat, no keyboard focus

    def screenshot(self, box, path):
        """The whole output, cropped to the box (on the plain background)."""
        shots = os.path.join(self.root, "screenshots")
        os.makedirs(shots, exist_ok=True)
        subprocess.run(["weston-screenshooter"], cwd=shots, env=self.env,
                       capture_output=True, timeout=30)
        taken = glob.glob(os.path.join(shots, "*.png"))
        check(len(taken) == 1, f"weston-screenshooter left {taken}")
        # A margin of the background shows the box's edge and shadow.
        subprocess.run(["convert", taken[0], "-fuzz", "2%", "-trim", "+repage",
                        "-bordercolor", BACKGROUND, "-border", "16", path],
                       check=True, timeout=30)

    def dismiss(self, way, button, pyatspi):
        action = button.queryAction()
        names = [action.getName(index) for index in range(action.nActions)]
        check("click" in names, f"the OK button's actions are {names}")
        action.doAction(names.index("click"))


# --- The tests ---------------------------------------------------------------------

def the_one_box(desktop, pyatspi, program, previous):
    """The single box on the screen, once a new one is there."""
    if program.poll() is not None:
        raise Failure(f"the program ended with {program.returncode}; stderr:\n"
                      f"{program.stderr.read()}")
    boxes = desktop.boxes(pyatspi, program.pid)
    check(len(boxes) <= 1, f"{len(boxes)} boxes at once: {boxes}")
    if boxes and boxes[0] != previous:
        return boxes[0]
    return None


def test_dialogs(desktop_type, binary, root, screenshot):
    missing = [tool for tool in desktop_type.tools if shutil.which(tool) is None]
    check(not missing, f"missing tools: {' '.join(missing)} (scripts/install-deps installs them)")
    desktop = desktop_type(root)
    program = None
    try:
        # The accessibility bindings talk to the session bus named here.
        os.environ.update(desktop.env)
        import pyatspi

        program = start_program(binary, os.path.join(root, "sandbox"),
                                {name: desktop.env[name] for name in desktop.variables})
        previous = None
        for number, way in enumerate(desktop.ways, start=1):
            box = wait_for(f"box {number}", 30,
                           lambda: the_one_box(desktop, pyatspi, program, previous))
            try:
                desktop.check_window(box, program.pid)
                button = check_box_contents(pyatspi, program.pid, desktop.texts_shown)
            except Failure as failure:
                raise Failure(f"box {number}: {failure}") from None
            desktop.focus(box)
            if number == 1 and screenshot:
                desktop.screenshot(box, screenshot)
                check(os.path.getsize(screenshot) > 0, "no screenshot")
            # The call waits for the user: the box stays, and no other comes.
            time.sleep(0.5)
            check(desktop.boxes(pyatspi, program.pid) == [box],
                  f"box {number} did not stay alone")
            check(program.poll() is None, f"the program went on while box {number} was up")
            desktop.dismiss(way, button, pyatspi)
            wait_for(f"box {number} to close on {way}", 15,
                     lambda: box not in desktop.boxes(pyatspi, program.pid))
            print(f"box {number}: shown, dismissed by {way}")
            previous = box
        try:
            _, err = program.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end after box {REPORTS}: "
                          f"{desktop.boxes(pyatspi, program.pid)} on the screen") from None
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


def run_to_console(name, binary, sandbox, extra, timeout=60):
    """Runs the program where no window can be shown; the five reports must
    come as console lines and the run must exit 1. Returns how long it took."""
    began = time.monotonic()
    program = start_program(binary, sandbox, extra)
    try:
        _, err = program.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
        raise Failure(f"{name}: the program hung for {timeout} s") from None
    took = time.monotonic() - began
    lines = [line for line in err.splitlines() if line.startswith(f"{CAPTION}:")]
    check(lines == [CONSOLE_LINE] * REPORTS, f"{name}: stderr was\n{err}")
    check(program.returncode == 1, f"{name}: exit code {program.returncode}; stderr:\n{err}")
    return took


def test_no_display(binary, root):
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    cases = [
        ("an X display that is not there", {"DISPLAY": f":{free_display_number()}"}),
        ("a Wayland display that is not there", {"WAYLAND_DISPLAY": "vordex-no-such-display"}),
        ("window boxes asked for, no display", {"OS2_MESSAGEBOX": "window"}),
    ]
    for index, (name, extra) in enumerate(cases):
        sandbox = os.path.join(root, f"sandbox-{index}")
        run_to_console(name, binary, sandbox, {"XDG_RUNTIME_DIR": runtime, **extra})
        print(f"{name}: {REPORTS} console lines")


def process_state(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rpartition(")")[2].split()[0]


def test_stopped_display(binary, root):
    missing = [tool for tool in ("Xvfb", "weston") if shutil.which(tool) is None]
    check(not missing, f"missing tools: {' '.join(missing)} (scripts/install-deps installs them)")
    cases = [
        ("an X server that is stopped", Session.start_x_server, "DISPLAY"),
        ("a Wayland compositor that is stopped", Session.start_compositor, "WAYLAND_DISPLAY"),
    ]
    for index, (name, start_server, variable) in enumerate(cases):
        session = Session(os.path.join(root, f"session-{index}"))
        try:
            server = start_server(session)
            # It has accepted connections; from now on it accepts and never
            # answers.
            server.send_signal(signal.SIGSTOP)
            wait_for(f"{name}: the server to stop", 10, lambda: process_state(server.pid) == "T")
            took = run_to_console(name, binary, os.path.join(root, f"sandbox-{index}"),
                                  {variable: session.env[variable],
                                   "XDG_RUNTIME_DIR": session.env["XDG_RUNTIME_DIR"]},
                                  timeout=3 * DEAD_DISPLAY_BOUND)
            check(took <= DEAD_DISPLAY_BOUND,
                  f"{name}: the reports took {took:.1f} s, more than {DEAD_DISPLAY_BOUND} s")
            # A run that did not wait at all never reached the server: the
            # case would prove nothing.
            check(took >= 1, f"{name}: the program did not wait for the server ({took:.1f} s)")
            print(f"{name}: {REPORTS} console lines after {took:.1f} s")
        finally:
            session.close()  # resumes the server, then ends it


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("test", choices=["dialogs", "wayland-dialogs", "no-display",
                                         "stopped-display"])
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
                test_dialogs(X11Desktop, args.binary, root, args.screenshot)
            elif args.test == "wayland-dialogs":
                test_dialogs(WaylandDesktop, args.binary, root, args.screenshot)
            elif args.test == "no-display":
                test_no_display(args.binary, root)
            else:
                test_stopped_display(args.binary, root)
        except Failure as failure:
            print(f"FAILED: {failure}")
            return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
