#!/usr/bin/python3
"""The program on real file systems, made by the test itself.

Each file system of FILE_SYSTEMS is made on an image file, in memory or
through FUSE, mounted in a private directory and filled with four copies of
the same drive C: (a settings file with an ACL and a user attribute where the
file system stores them, a Templates folder, a scratch directory), all owned
by an unprivileged user. On each copy the program runs once:
`vordex-setup -v 'C:\\APP'` as root or as that owner, with TMP on the same file
system or on another one. Then CASES are judged from what the four runs left:
the whole settings file against the expected bytes, the Templates folder, the
file's owner, mode, ACL and attributes, and whether anyone's access grew. A
read-only file system must be left exactly as it was, and a full one must
lose nothing.

The file systems are made in parallel. The test runs in a mount and process
namespace of its own, with its work on a tmpfs of its own: every mount, loop
device and daemon is undone at the end, also after a failure or on SIGINT,
SIGTERM or SIGHUP, and the kernel undoes them if the test is killed. A file
system the machine cannot make is reported as `skipped: <why>`. Ends with the line
`N passed, N failed[, N skipped]`; exits 1 on a failure, 77 when nothing at
all could run (not root), else 0. Run by CTest; the system interpreter is
used as the other Python tests do. By hand, as root:

    tests/filesystems_test.py --binary build/vordex-setup [NAME...]

where each NAME (as in the table, e.g. "ext4 full") limits it to those.
"""

import argparse
import concurrent.futures
import errno
import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
# Every name this test gives a mount, a device's image or a daemon's files.
PREFIX = "vordex-fs-tests"
# The unprivileged user who owns the files (a base account of every Debian
# system; sshd lets it in, which it does not for a user without an account),
# and the user an ACL entry names.
OWNER = "daemon"
ACL_USER = "nobody"
ACL_ENTRY = f"u:{ACL_USER}:rw"
ATTRIBUTE = ("user.note", b"kept with the file")
COMMAND_TIMEOUT = 30

# --- The settings file before and after ---------------------------------------

# Longer than a page, so that copying it across file systems takes more than
# one read.
RECENT = "".join(f"File{n}=A:\\DOCS\\LETTER{n}.DOC\r\n" for n in range(1, 301))
SETTINGS = ("; Settings of the word processor\r\n"
            "[Preferences]\r\n"
            "DictPath=A:\\\r\n"
            "DocPath=A:\\DOCS\r\n"
            "MacroPath=A:\\MACROS\r\n"
            "Measurement=INCH\r\n"
            "AutoSave=10\r\n"
            "\r\n"
            "[Page]\r\n"
            "Size=LETTER\r\n"
            "Orientation=PORTRAIT\r\n"
            "\r\n"
            "[Recent]\r\n" + RECENT).encode()
UPDATED = ("; Settings of the word processor\r\n"
           "[Preferences]\r\n"
           "DictPath=C:\\APP\r\n"
           "DocPath=C:\\APP\r\n"
           "MacroPath=C:\\APP\r\n"
           "Measurement=MM\r\n"
           "AutoSave=10\r\n"
           "\r\n"
           "[Page]\r\n"
           "Size=A4\r\n"
           "Orientation=PORTRAIT\r\n"
           "\r\n"
           "[Recent]\r\n" + RECENT).encode()
KEYS = 5

# The Templates folder is HOME/Templates, two levels below the root of drive
# C:, where only the probe's search finds it (there is no C:\DESKTOP\TEMPLATE).
TEMPLATES = "home/Templates"
TEMPLATES_REMOVED = ["VORDEX.DOT", "vordex-memo.tpl", "Vordex Letter.tpl"]
TEMPLATES_KEPT = ["Invoice.ott", "Meeting notes.txt"]
# A directory is kept whatever its name.
TEMPLATES_SUBDIRECTORY = "VORDEX Samples"
PROBE = "QZ_-Quib.191"


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- Undoing what the test did -------------------------------------------------

class Cleanup:
    """What must be undone (unmount, detach, stop), undone last first. Shared
    by the threads that make the file systems."""

    def __init__(self):
        self.lock = threading.Lock()
        self.steps = []
        self.stopping = threading.Event()

    def push(self, what, undo):
        with self.lock:
            self.steps.append((what, undo))

    def run(self):
        problems = []
        while True:
            with self.lock:
                if not self.steps:
                    return problems
                what, undo = self.steps.pop()
            try:
                undo()
            except Exception as error:
                problems.append(f"{what}: {error}")

    def step(self):
        """Called between steps: gives up once the test is interrupted."""
        if self.stopping.is_set():
            raise Skip("interrupted")


CLEANUP = Cleanup()


def command(*argv, timeout=COMMAND_TIMEOUT, **kwargs):
    """Runs a tool as a step of the test: not once the test is interrupted."""
    CLEANUP.step()
    return tool(*argv, timeout=timeout, **kwargs)


def tool(*argv, timeout=COMMAND_TIMEOUT, **kwargs):
    """Runs a tool; fails with its own words when it fails."""
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout, start_new_session=True, **kwargs)
    except subprocess.TimeoutExpired:
        raise Failure(f"{argv[0]} took more than {timeout} s")
    if done.returncode != 0:
        words = (done.stderr or done.stdout).decode(errors="replace").strip().splitlines()
        said = words[-1] if words else f"status {done.returncode}"
        raise Failure(f"{' '.join(argv[:2])}: {said}")
    return done.stdout.decode(errors="replace")


def mounted(path):
    with open("/proc/self/mounts") as mounts:
        return any(line.split()[1] == path for line in mounts)


def unmount(path):
    # A FUSE daemon may still be finishing its last reply: try a few times,
    # then detach the mount lazily so that nothing stays behind.
    for _ in range(20):
        if not mounted(path):
            return
        if subprocess.run(["umount", path], capture_output=True).returncode == 0:
            return
        time.sleep(0.1)
    subprocess.run(["umount", "-l", path], capture_output=True)
    if mounted(path):
        raise Failure(f"{path} stays mounted")


def mount(mountpoint, *argv):
    """Runs a mount command and registers the unmount."""
    os.makedirs(mountpoint, exist_ok=True)
    CLEANUP.push(f"unmount {mountpoint}", lambda: unmount(mountpoint))
    command(*argv)
    check(mounted(mountpoint), f"{argv[0]} left {mountpoint} unmounted")
    return mountpoint


def loop_device(image):
    """A loop device for a program that wants one (mount -o loop makes its own)."""
    needs_loop_devices()
    device = command("losetup", "--find", "--show", image).strip()
    CLEANUP.push(f"detach {device}", lambda: detach(device, image))
    return device


def detach(device, image):
    # Still ours: a device that a mount holds still detaches itself once
    # that lets it go, and then the name may be another's.
    backing = subprocess.run(["losetup", "--list", "--noheadings", "--output", "BACK-FILE",
                              device], capture_output=True, text=True).stdout.strip()
    if backing == image:
        tool("losetup", "--detach", device)


def needs_loop_devices():
    if not os.path.exists("/dev/loop-control"):
        raise Skip("no loop devices (/dev/loop-control is missing)")
    try:
        tool("losetup", "--find")
    except Failure as failure:
        raise Skip(f"no free loop device: {failure}")


def image(work, name, size):
    path = os.path.join(work, f"{name}.img")
    with open(path, "wb") as file:
        file.truncate(size)
    return path


def needs(*tools):
    for name in tools:
        if not shutil.which(name):
            raise Skip(f"{name} is not installed")


def needs_fuse():
    try:
        device = os.open("/dev/fuse", os.O_RDWR)
    except OSError as error:
        raise Skip(f"no FUSE: /dev/fuse: {error.strerror}")
    try:
        if not stat.S_ISCHR(os.fstat(device).st_mode):
            raise Skip("no FUSE: /dev/fuse is no device")
    finally:
        os.close(device)


# --- Making the file systems ---------------------------------------------------
# Each maker gets a work directory of its own (on the test's tmpfs), the mount
# point, `fill`, which puts the drives in place, and the owner. It returns
# when the mount point holds the drives, with a word on how it was made
# where that varies. The drives are put in through the mount, except where
# the file system has them in a layer below.

def block_device_fs(fstype, mkfs, size, verify=None):
    """A file system on an image file through a loop device."""
    def make(work, mountpoint, fill, owner):
        needs(mkfs[0])
        disk = image(work, fstype, size)
        command(*mkfs, disk)
        if verify:
            verify(disk)
        needs_loop_devices()
        # The device that mount attaches detaches itself at the unmount.
        mount(mountpoint, "mount", "-t", fstype, "-o", "loop", disk, mountpoint)
        fill(mountpoint)
    return make


def lacks_entry_types(disk):
    # Without the feature every directory entry reads back as DT_UNKNOWN.
    needs("dumpe2fs")
    header = command("dumpe2fs", "-h", disk)
    features = next(line for line in header.splitlines() if line.startswith("Filesystem features:"))
    check("filetype" not in features.split(), "mkfs.ext4 kept the filetype feature")


def make_tmpfs(work, mountpoint, fill, owner):
    mount(mountpoint, "mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", PREFIX, mountpoint)
    fill(mountpoint)


def make_overlay(work, mountpoint, fill, owner):
    # The drives are in the lower layer: each update replaces a file that
    # the upper layer does not have yet.
    lower, upper, scratch = (os.path.join(work, name) for name in ("lower", "upper", "work"))
    for directory in (lower, upper, scratch):
        os.mkdir(directory)
    fill(lower)
    mount(mountpoint, "mount", "-t", "overlay", "-o",
          f"lowerdir={lower},upperdir={upper},workdir={scratch}", PREFIX, mountpoint)


def make_bindfs(work, mountpoint, fill, owner):
    needs("bindfs")
    needs_fuse()
    source = os.path.join(work, "source")
    os.mkdir(source)
    mount(mountpoint, "bindfs", "-o", "allow_other", source, mountpoint)
    fill(mountpoint)


def make_ntfs(permissions):
    """ntfs-3g on an image file, which it opens itself. With `permissions` it
    stores owners and modes (in the files' NTFS security descriptors), else
    every file is the owner's."""
    def make(work, mountpoint, fill, owner):
        needs("mkntfs", "ntfs-3g")
        needs_fuse()
        disk = image(work, "ntfs", 16 << 20)
        command("mkntfs", "-q", "-F", "-f", disk)
        options = ["permissions"] if permissions else owned_by(owner)
        mount(mountpoint, "ntfs-3g", "-o", ",".join(options), disk, mountpoint)
        fill(mountpoint)
    return make


def owned_by(owner):
    """Mount options of a file system that stores no owners, as a desktop
    mounts a user's stick: every file is the user's."""
    return [f"uid={owner.pw_uid}", f"gid={owner.pw_gid}"]


def make_exfat(work, mountpoint, fill, owner):
    needs("mkfs.exfat")
    disk = image(work, "exfat", 16 << 20)
    command("mkfs.exfat", disk)
    options = ",".join(owned_by(owner))
    if kernel_has("exfat"):
        needs_loop_devices()
        mount(mountpoint, "mount", "-t", "exfat", "-o", "loop," + options, disk, mountpoint)
        driver = "kernel"
    else:
        needs("mount.exfat-fuse")
        needs_fuse()
        device = loop_device(disk)
        mount(mountpoint, "mount.exfat-fuse", "-o", "allow_other," + options, device,
              mountpoint)
        # Detached now, the device goes when exfat-fuse lets it go, also
        # when the test is killed.
        tool("losetup", "--detach", device)
        driver = "exfat-fuse"
    fill(mountpoint)
    return driver


def make_fusefat(work, mountpoint, fill, owner):
    needs("mkfs.fat", "fusefat")
    needs_fuse()
    disk = image(work, "fat", 16 << 20)
    command("mkfs.fat", disk)
    mount(mountpoint, "fusefat", "-o", "rw+,allow_other," + ",".join(owned_by(owner)), disk,
          mountpoint)
    fill(mountpoint)


def make_sshfs(work, mountpoint, fill, owner):
    """An sshd of the test's own on a free port of 127.0.0.1, with a
    throw-away host key, a throw-away user key and its own configuration; the
    owner logs in and the mount shows the owner's files."""
    needs("sshd", "ssh-keygen", "sshfs")
    needs_fuse()
    keys = os.path.join(work, "ssh")
    os.mkdir(keys)
    for key in ("host", "user"):
        command("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", PREFIX,
                "-f", os.path.join(keys, key))
    shutil.copy(os.path.join(keys, "user.pub"), os.path.join(keys, "authorized_keys"))
    served = os.path.join(work, "served")
    os.mkdir(served)
    os.chown(served, owner.pw_uid, owner.pw_gid)
    # sshd insists on its privilege separation directory, which the package
    # makes at boot; a machine that never started sshd lacks it.
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    port = start_sshd(keys, owner)
    mount(mountpoint, "sshfs", "-F", "/dev/null", "-p", str(port),
          "-o", f"IdentityFile={keys}/user,StrictHostKeyChecking=no,"
                "UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR,allow_other",
          f"{owner.pw_name}@127.0.0.1:{served}", mountpoint)
    fill(mountpoint)


def start_sshd(keys, owner):
    sshd = shutil.which("sshd")  # sshd wants to be started by its full path
    for _ in range(3):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        config = os.path.join(keys, "sshd_config")
        with open(config, "w") as file:
            file.write(f"ListenAddress 127.0.0.1:{port}\n"
                       f"HostKey {keys}/host\n"
                       f"PidFile {keys}/sshd.pid\n"
                       f"AuthorizedKeysFile {keys}/authorized_keys\n"
                       # The keys lie in a temporary directory of root's.
                       "StrictModes no\n"
                       "UsePAM no\n"
                       "AuthenticationMethods publickey\n"
                       f"AllowUsers {owner.pw_name}\n"
                       "PermitRootLogin no\n"
                       "Subsystem sftp internal-sftp\n"
                       "ForceCommand internal-sftp\n"
                       "UseDNS no\n")
        daemon = subprocess.Popen([sshd, "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                  start_new_session=True,
                                  stdout=subprocess.DEVNULL,
                                  stderr=open(os.path.join(keys, "sshd.log"), "wb"))
        CLEANUP.push(f"stop sshd {daemon.pid}", lambda daemon=daemon: stop(daemon))
        deadline = time.monotonic() + 10
        while daemon.poll() is None and time.monotonic() < deadline:
            with socket.socket() as client:
                if client.connect_ex(("127.0.0.1", port)) == 0:
                    return port
            time.sleep(0.05)
        stop(daemon)
    with open(os.path.join(keys, "sshd.log")) as log:
        raise Failure(f"sshd did not start: {log.read().strip()}")


def stop(daemon):
    # The listener only: its sessions end with the mount, which is undone
    # first.
    daemon.kill()
    daemon.wait()


def kernel_has(fstype):
    with open("/proc/filesystems") as known:
        return any(line.split()[-1] == fstype for line in known if line.strip())


make_ext4 = block_device_fs("ext4", ["mkfs.ext4", "-q", "-F"], 32 << 20)


def make_read_only_ext4(work, mountpoint, fill, owner):
    make_ext4(work, mountpoint, fill, owner)
    command("mount", "-o", "remount,ro", mountpoint)


# No blocks reserved for root: root's run finds the disk as full as the
# owner's.
make_small_ext4 = block_device_fs("ext4", ["mkfs.ext4", "-q", "-F", "-m", "0"], 16 << 20)


def make_full_ext4(work, mountpoint, fill, owner):
    make_small_ext4(work, mountpoint, fill, owner)
    fill_up(mountpoint)


def fill_up(mountpoint):
    """Writes until the file system has no block left, with ever smaller
    writes so that no byte of room remains."""
    chunk = 1 << 20
    with open(os.path.join(mountpoint, "filler"), "wb", buffering=0) as filler:
        while chunk:
            try:
                filler.write(b"\0" * chunk)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
                chunk //= 2
        try:
            os.fsync(filler.fileno())
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
    check(os.statvfs(mountpoint).f_bavail == 0, "the file system still has room")


# What each file system stores of a file, besides its bytes.
OWNERS = "owners"        # owner, group and permission bits
ACL = "acl"              # POSIX access ACLs
XATTR = "xattr"          # user.* extended attributes
EVERYTHING = {OWNERS, ACL, XATTR}

# name, how it is made, what it stores, its state for the runs
#   state "rw": the updates must land; "ro": mounted read-only, nothing may
#   change; "full": no free block, nothing may be lost.
FILE_SYSTEMS = [
    ("ext4", make_ext4, EVERYTHING, "rw"),
    ("tmpfs", make_tmpfs, EVERYTHING, "rw"),
    ("xfs", block_device_fs("xfs", ["mkfs.xfs", "-q", "-f"], 300 << 20), EVERYTHING, "rw"),
    ("ext4 without entry types",
     block_device_fs("ext4", ["mkfs.ext4", "-q", "-F", "-O", "^filetype"], 32 << 20,
                     verify=lacks_entry_types), EVERYTHING, "rw"),
    ("btrfs", block_device_fs("btrfs", ["mkfs.btrfs", "-q", "-f"], 128 << 20), EVERYTHING,
     "rw"),
    ("overlayfs (lower layer)", make_overlay, EVERYTHING, "rw"),
    ("bindfs", make_bindfs, EVERYTHING, "rw"),
    ("ntfs-3g", make_ntfs(permissions=False), {XATTR}, "rw"),
    ("ntfs-3g -o permissions", make_ntfs(permissions=True), {OWNERS, XATTR}, "rw"),
    ("exfat", make_exfat, set(), "rw"),
    ("fusefat -o rw+", make_fusefat, set(), "rw"),
    ("sshfs", make_sshfs, {OWNERS}, "rw"),
    ("ext4 read-only", make_read_only_ext4, EVERYTHING, "ro"),
    ("ext4 full", make_full_ext4, EVERYTHING, "full"),
]


# --- The drives and the runs ----------------------------------------------------

# Each run has a drive C: of its own on the file system under test.
#   name, run as the owner (else root), TMP on the file system (else elsewhere)
RUNS = [
    ("root-here", False, True),
    ("root-elsewhere", False, False),
    ("owner-here", True, True),
    ("owner-elsewhere", True, False),
]


def put_drive(drive, stores, owner):
    """Drive C: with the settings file, a Templates folder and TMP, all the
    owner's: the settings file private (0600) but shared with ACL_USER by an
    ACL, and with a user attribute, where the file system stores them."""
    templates = os.path.join(drive, TEMPLATES)
    for directory in ("APP", "tmp", os.path.join(TEMPLATES, TEMPLATES_SUBDIRECTORY)):
        os.makedirs(os.path.join(drive, directory))
    settings = os.path.join(drive, "APP", "VORDEX.INI")
    with open(settings, "wb") as file:
        file.write(SETTINGS)
    inner = os.path.join(TEMPLATES_SUBDIRECTORY, "sample.tpl")
    for name in TEMPLATES_REMOVED + TEMPLATES_KEPT + [inner]:
        with open(os.path.join(templates, name), "wb") as file:
            file.write(b"a template\n")
    if OWNERS in stores:
        for path in tree_paths(drive):
            os.chown(path, owner.pw_uid, owner.pw_gid)
            os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
        os.chmod(settings, 0o600)
    if ACL in stores:
        command("setfacl", "-m", ACL_ENTRY, settings)
    if XATTR in stores:
        os.setxattr(settings, *ATTRIBUTE)


def tree_paths(top):
    yield top
    for parent, directories, files in os.walk(top):
        for name in directories + files:
            yield os.path.join(parent, name)


def snapshot(top):
    """Everything a run could change under top: names, kinds, owners, modes
    and bytes."""
    found = {}
    for path in tree_paths(top):
        info = os.lstat(path)
        content = None
        if stat.S_ISREG(info.st_mode):
            with open(path, "rb") as file:
                content = file.read()
        found[os.path.relpath(path, top)] = (stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode),
                                             info.st_uid, info.st_gid, content)
    return found


class Metadata:
    """What the settings file carries besides its bytes."""

    def __init__(self, path, stores):
        info = os.stat(path)
        self.owner = (info.st_uid, info.st_gid)
        self.mode = stat.S_IMODE(info.st_mode)
        self.acl = None
        if ACL in stores:
            self.acl = command("getfacl", "--omit-header", "--numeric", "--absolute-names",
                               "--no-effective", path).split()
        self.attributes = None
        if XATTR in stores:
            self.attributes = {name: os.getxattr(path, name) for name in os.listxattr(path)
                               if name.startswith("user.")}

    def access(self):
        """Who may do what: the rights of the owner, of each named user and
        group, of the owning group and of the others, with an ACL's mask
        applied as the kernel applies it."""
        if self.acl is None:
            entries = [f"user::{rights(self.mode >> 6)}", f"group::{rights(self.mode >> 3)}",
                       f"other::{rights(self.mode)}"]
        else:
            entries = self.acl
        table = {}
        for entry in entries:
            kind, qualifier, permissions = entry.split(":")
            table[(kind, qualifier)] = {c for c in permissions if c != "-"}
        mask = table.pop(("mask", ""), None)
        if mask is not None:
            for key in table:
                if key not in (("user", ""), ("other", "")):
                    table[key] &= mask
        return table


def rights(bits):
    return "".join(c if bits & b else "-" for c, b in (("r", 4), ("w", 2), ("x", 1)))


def widened(before, after):
    """The access that after grants and before did not: a principal that had
    no entry before had the others' rights."""
    old, new = before.access(), after.access()
    grown = []
    for key, granted in sorted(new.items()):
        extra = granted - old.get(key, old[("other", "")])
        if extra:
            grown.append(f"{':'.join(key)} gained {''.join(sorted(extra))}")
    return grown


class Run:
    def __init__(self, drive, tmp, status, stdout, stderr, before, after, before_tree,
                 after_tree):
        self.drive, self.tmp = drive, tmp
        self.status, self.stdout, self.stderr = status, stdout, stderr
        self.before, self.after = before, after
        self.before_tree, self.after_tree = before_tree, after_tree


def run_program(binary, drive, tmp, owner, stores):
    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(drive, "home"), "OS2_DRIVE_C": drive,
           "TMP": tmp, "OS2_MESSAGEBOX": "console", "LC_ALL": "C"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    as_owner = {}
    if owner:
        as_owner = {"user": owner.pw_uid, "group": owner.pw_gid, "extra_groups": []}
    settings = os.path.join(drive, "APP", "VORDEX.INI")
    before, before_tree = Metadata(settings, stores), snapshot(drive)
    CLEANUP.step()
    try:
        done = subprocess.run([binary, "-v", "C:\\APP"], cwd="/", env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=COMMAND_TIMEOUT,
                              start_new_session=True, **as_owner)
    except subprocess.TimeoutExpired:
        raise Failure(f"the program took more than {COMMAND_TIMEOUT} s")
    return Run(drive, tmp, done.returncode, done.stdout.decode(errors="replace"),
               done.stderr.decode(errors="replace"), before, Metadata(settings, stores),
               before_tree, snapshot(drive))


# --- The cases --------------------------------------------------------------------

def boxes(run):
    return [line for line in run.stderr.splitlines() if line]


def expect_boxes(run, message, cause=None):
    expected = [f"Error: {message}"] * KEYS
    check(boxes(run) == expected, f"boxes {counted(boxes(run))}, expected {counted(expected)}")
    if cause:
        said = [line.split("not set: ", 1)[1] for line in run.stdout.splitlines()
                if "not set: " in line]
        expected = [f"{message} ({cause})"] * KEYS
        check(said == expected, f"--verbose said {counted(said)}, expected {counted(expected)}")


def counted(lines):
    """Lines in their order, a run of equal ones as one with its count."""
    runs = []
    for line in lines:
        if runs and runs[-1][0] == line:
            runs[-1][1] += 1
        else:
            runs.append([line, 1])
    return "; ".join(f"{n} x {line!r}" if n > 1 else repr(line) for line, n in runs) or "none"


def unchanged(run, *parts):
    """The named parts of the drive (all of it without names) as before."""
    def part(tree):
        return {path: value for path, value in tree.items()
                if not parts or any(path == p or path.startswith(p + "/") for p in parts)}
    changed = sorted(set(part(run.before_tree).items()) ^ set(part(run.after_tree).items()))
    check(not changed, f"changed: {sorted({path for path, _ in changed})}")


def settings_bytes(run):
    with open(os.path.join(run.drive, "APP", "VORDEX.INI"), "rb") as file:
        return file.read()


def no_leftovers(run):
    app = sorted(os.listdir(os.path.join(run.drive, "APP")))
    check(app == ["VORDEX.INI"], f"C:\\APP holds {app}")
    scratch = sorted(os.listdir(run.tmp))
    check(not scratch, f"TMP holds {scratch}")


def check_update(run, fs):
    """rw: the five updates landed, nothing left behind; ro: nothing changed,
    and the boxes and --verbose tell why; full: the old file is whole and the
    boxes tell of the failed writes."""
    state = fs.state
    check(run.status == 1, f"exit status {run.status}: {' / '.join(run.stderr.splitlines()[-3:])}")
    if state == "ro":
        expect_boxes(run, "File open failed.", os.strerror(errno.EROFS))
        unchanged(run)
    elif state == "full":
        expect_boxes(run, "File write failed.")
        check(settings_bytes(run) == SETTINGS, "the settings file changed")
        unchanged(run, "APP", "tmp")
        no_leftovers(run)
    else:
        check(not boxes(run), f"boxes {counted(boxes(run))}")
        check(settings_bytes(run) == UPDATED, "the settings file is not the expected one")
        no_leftovers(run)


def check_templates(run, fs):
    """The probe's search found the folder and its VORDEX files are gone, the
    others kept; on a read-only file system it is as it was."""
    templates = os.path.join(run.drive, TEMPLATES)
    if fs.state == "ro":
        unchanged(run, TEMPLATES)
        return
    probe = f"vordex-setup: the probe's file is {os.path.join(templates, PROBE)}"
    check(probe in run.stdout.splitlines(), "the probe's search did not find the Templates folder")
    left = sorted(entry.name + ("/" if entry.is_dir() else "") for entry in os.scandir(templates))
    expected = sorted(TEMPLATES_KEPT + [TEMPLATES_SUBDIRECTORY + "/"])
    check(left == expected, f"the Templates folder holds {left}, expected {expected}")


ROOT_RUNS = ["root-here", "root-elsewhere"]
OWNER_RUNS = ["owner-here", "owner-elsewhere"]
ALL_RUNS = ROOT_RUNS + OWNER_RUNS


def same_owner_and_mode(run, fs):
    check(run.after.owner == run.before.owner,
          f"owner {run.before.owner} became {run.after.owner}")
    check(run.after.mode == run.before.mode, f"mode {run.before.mode:o} became {run.after.mode:o}")


def no_wider_access(run, fs):
    grown = widened(run.before, run.after)
    check(not grown, "; ".join(grown))


def same_acl(run, fs):
    check(run.after.acl == run.before.acl,
          f"ACL {','.join(run.before.acl)} became {','.join(run.after.acl)}")


def same_attributes(run, fs):
    check(run.after.attributes == run.before.attributes,
          f"user attributes {run.before.attributes} became {run.after.attributes}")


# name, what the file system must store for the case to apply, the runs it
# judges, its checks of each
CASES = [
    # root's run: the settings file as expected, byte for byte
    ("TMP here", None, ["root-here"], [check_update]),
    ("TMP elsewhere", None, ["root-elsewhere"], [check_update]),
    # the Templates folder after root's runs
    ("templates", None, ROOT_RUNS, [check_templates]),
    # the same, run by the unprivileged owner of the files
    ("owner's run", None, OWNER_RUNS, [check_update, check_templates]),
    # what the settings file keeps, after every run
    ("owner, mode", None, ALL_RUNS, [same_owner_and_mode]),
    ("no wider", None, ALL_RUNS, [no_wider_access]),
    ("ACL", ACL, ALL_RUNS, [same_acl]),
    ("user.*", XATTR, ALL_RUNS, [same_attributes]),
]


def judge(case, fs, results):
    """None when the case holds on every run it judges, else why not."""
    _, _, runs, checks = case
    for name in runs:
        try:
            for one in checks:
                one(results[name], fs)
        except Failure as failure:
            return f"{name}: {failure}"
    return None


class FileSystem:
    def __init__(self, index, name, make, stores, state):
        self.index, self.name, self.make, self.stores, self.state = (
            index, name, make, stores, state)
        self.skipped = None       # why it could not be made
        self.setup_failed = None  # why making it failed
        self.results = {}         # case name: None (passed) or why it failed

    def applies(self, case):
        return case[1] is None or case[1] in self.stores


def test_file_system(fs, binary, base, owner):
    work = os.path.join(base, f"fs{fs.index}")
    os.mkdir(work)
    mountpoint = os.path.join(work, "mnt")

    def fill(root):
        for name, _, _ in RUNS:
            put_drive(os.path.join(root, name), fs.stores, owner)

    try:
        how = fs.make(work, mountpoint, fill, owner)
        if how:
            fs.name += f" ({how})"
        results = {}
        for name, as_owner, tmp_here in RUNS:
            drive = os.path.join(mountpoint, name)
            tmp = os.path.join(drive, "tmp")
            if not tmp_here:
                tmp = os.path.join(base, "elsewhere", f"fs{fs.index}-{name}")
                os.makedirs(tmp)
                os.chown(tmp, owner.pw_uid, owner.pw_gid)
            results[name] = run_program(binary, drive, tmp, owner if as_owner else None,
                                        fs.stores)
    except Skip as skip:
        fs.skipped = str(skip)
        return
    except (Failure, OSError) as failure:
        fs.setup_failed = f"could not be made: {failure}"
        return
    for case in CASES:
        if fs.applies(case):
            fs.results[case[0]] = judge(case, fs, results)


# --- The report --------------------------------------------------------------------

def report(file_systems, problems=()):
    """The table, what was skipped and why, every failure, and last the
    totals."""
    passed = failed = skipped = 0
    width = max(len("file system"), *(len(fs.name) for fs in file_systems)) + 2
    print("file system".ljust(width) + "  ".join(case[0] for case in CASES))
    details = []
    for fs in file_systems:
        if not (fs.skipped or fs.setup_failed or fs.results):
            fs.setup_failed = "not run"
        cells = []
        for case in CASES:
            name = case[0]
            if not fs.applies(case):
                cell = "-"
            elif fs.skipped:
                cell, skipped = "skip", skipped + 1
            elif fs.setup_failed or fs.results[name]:
                cell, failed = "FAIL", failed + 1
                if fs.results.get(name):
                    details.append(f"{fs.name} / {name}: {fs.results[name]}")
            else:
                cell, passed = "pass", passed + 1
            cells.append(cell.ljust(len(name)))
        print(fs.name.ljust(width) + "  ".join(cells).rstrip())
        if fs.setup_failed:
            details.append(f"{fs.name}: {fs.setup_failed}")
    for fs in file_systems:
        if fs.skipped:
            print(f"skipped: {fs.name}: {fs.skipped}")
    for line in details + list(problems):
        print(f"FAILED: {line}")
    totals = f"{passed} passed, {failed} failed"
    print(totals + (f", {skipped} skipped" if skipped else ""))
    return passed, failed, skipped


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
NAMESPACES = "VORDEX_FS_TESTS_NAMESPACES"


def in_own_namespaces():
    """Runs the test again as the first process of a mount namespace and a
    process namespace of its own. No other process sees its mounts, so none
    can hold them by making a namespace of its own meanwhile; and however the
    test ends, even killed, the kernel stops every daemon it started (FUSE
    file systems, sshd) and takes its mounts down, which frees the loop
    devices. Returns why not, or does not return."""
    # Its own /proc too, where a process's number is the one it has in there
    # (LeakSanitizer reads its own threads from /proc).
    unshare = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
               "--mount-proc", "--kill-child=SIGTERM"]
    try:
        tool(*unshare, "true")
    except (Failure, OSError) as failure:
        return f"no mount namespace of its own: {failure}"
    os.environ[NAMESPACES] = "1"
    os.execvp(unshare[0], unshare + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:])


def mounts_in(base):
    with open("/proc/self/mounts") as mounts:
        return [line.split()[1] for line in mounts if line.split()[1].startswith(base + "/")]


def loop_devices_of(base):
    listing = subprocess.run(["losetup", "--list", "--noheadings", "--output", "NAME,BACK-FILE"],
                             capture_output=True, text=True).stdout
    return [line.split()[0] for line in listing.splitlines()
            if len(line.split()) > 1 and line.split()[1].startswith(base + "/")]


def sweep(base):
    """Undoes what the steps could not register: a mount or a loop device of
    a tool stopped half-way. Returns what still uses the work directory."""
    for path in sorted(mounts_in(base), key=len, reverse=True):
        subprocess.run(["umount", "-l", path], capture_output=True)
    for device in loop_devices_of(base):
        subprocess.run(["losetup", "--detach", device], capture_output=True)
    # A device freed by an unmount detaches itself a moment later.
    deadline = time.monotonic() + 5
    while loop_devices_of(base) and time.monotonic() < deadline:
        time.sleep(0.05)
    return mounts_in(base) + loop_devices_of(base)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("only", nargs="*", help="test only the file systems of these names")
    args = parser.parse_args()
    unknown = set(args.only) - {entry[0] for entry in FILE_SYSTEMS}
    if unknown:
        parser.error(f"no file system named {', '.join(sorted(unknown))}")
    file_systems = [FileSystem(index, *entry) for index, entry in enumerate(FILE_SYSTEMS)
                    if not args.only or entry[0] in args.only]
    os.umask(0o022)
    # The tools that make file systems are in sbin, which a user's PATH may lack.
    os.environ["PATH"] = os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"

    why_not = None
    if os.geteuid() != 0:
        why_not = "mounting file systems needs root"
    elif not os.environ.get(NAMESPACES):
        why_not = in_own_namespaces()
    else:
        try:
            owner = pwd.getpwnam(OWNER)
            pwd.getpwnam(ACL_USER)
        except KeyError as missing:
            why_not = f"no user {missing} to own the files"
    if why_not:
        for fs in file_systems:
            fs.skipped = why_not
        report(file_systems)
        return SKIPPED

    # An interruption ends the test as its end does: every thread stops at
    # its next step, then everything made is undone. Once: a second signal
    # must not cut the undoing short.
    def interrupted(signum, frame):
        for name in STOP_SIGNALS:
            signal.signal(name, signal.SIG_IGN)
        raise KeyboardInterrupt
    for name in STOP_SIGNALS:
        signal.signal(name, interrupted)

    base = tempfile.mkdtemp(prefix=PREFIX + ".")
    problems = []
    try:
        # Everything on a tmpfs of the test's own, which goes with its mount
        # namespace even when the test is killed: the images (sparse), the
        # scratch directories on "another file system", the sshd's keys.
        mount(base, "mount", "-t", "tmpfs", "-o", "size=1g,mode=0755", PREFIX, base)
        # A copy the owner may run, wherever the build tree lies.
        binary = os.path.join(base, "vordex-setup")
        shutil.copy(args.binary, binary)
        os.chmod(binary, 0o755)
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(file_systems)) as pool:
            try:
                for done in [pool.submit(test_file_system, fs, binary, base, owner)
                             for fs in file_systems]:
                    done.result()
            finally:
                CLEANUP.stopping.set()
    except KeyboardInterrupt:
        problems.append("interrupted before the end")
    except (Failure, OSError) as failure:
        problems.append(f"no work directory: {failure}")
    finally:
        for name in STOP_SIGNALS:
            signal.signal(name, signal.SIG_IGN)
        problems += [f"cleanup: {problem}" for problem in CLEANUP.run()]
        left = sweep(base)
        if left or mounted(base):
            problems.append(f"cleanup: {base} kept, as {', '.join(left) or 'a mount'} uses it")
        else:
            os.rmdir(base)
    _, failed, skipped = report(file_systems, problems)
    if failed or problems:
        return 1
    return SKIPPED if skipped and not any(fs.results for fs in file_systems) else 0


if __name__ == "__main__":
    sys.exit(main())
