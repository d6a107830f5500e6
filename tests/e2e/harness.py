"""End-to-end harness: a private desktop and a stub CRM for the real application.

A test module calls enter_namespaces() when it is imported. The whole Python
command then runs again inside a new network namespace (only its own
loopback, which also carries the default route) and a new mount namespace with a private tmpfs on /tmp, so the
application's fixed single-instance socket, the X server's socket and every
temporary home vanish with the run and never meet another run. Inside, one
Session per process holds an Xvfb display with openbox as window manager, a
session bus, and the stub CRM on 127.0.0.1:8443.
"""

import atexit
import os
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from app import (APP_ID, SINGLE_INSTANCE_SOCKET, START_PAGE, TIME_ZONE, UTC_OFFSET_SECONDS,
                 VERSION, App, ControlError, make_opener_recorder)
from stub_server import StubServer, tiny_png
from waits import die_with_parent, read_line_from_fd, stop_process, wait_until
import x11

__all__ = ["APP_ID", "SINGLE_INSTANCE_SOCKET", "START_PAGE", "TIME_ZONE", "UTC_OFFSET_SECONDS",
           "VERSION", "App", "ControlError", "make_opener_recorder", "StubServer", "tiny_png",
           "wait_until", "x11", "enter_namespaces", "Desktop", "Session", "session",
           "AppTestCase", "binary_path", "artifacts_dir"]

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests"))
import private_namespaces  # noqa: E402

_NS_MARKER = "ZAVO_E2E_OUTER_NAMESPACES"
SCREEN = (1920, 1080)


def enter_namespaces(binary=None):
    """Re-runs this Python command in fresh network and mount namespaces
    (see tests/private_namespaces.py). binary, when given, is the test
    variant the run starts in place of ZAVO_E2E_BINARY's."""
    if binary:
        os.environ["ZAVO_E2E_BINARY"] = str(Path(binary).resolve())
    private_namespaces.reenter(_NS_MARKER, "e2e")
    if not getattr(enter_namespaces, "done", False):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=10)
        # Without a default route GLib reports the network as unavailable and
        # pages see navigator.onLine false. A route through lo only: nothing
        # can leave a namespace that has no other interface.
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True, timeout=10)
        subprocess.run(["ip", "-6", "route", "add", "default", "dev", "lo"], timeout=10,
                       stderr=subprocess.DEVNULL)
        _private_tmp(keep=[REPO, Path(os.environ.get("ZAVO_E2E_BINARY", REPO / "x")).resolve().parent,
                           Path(os.environ.get("ZAVO_E2E_ARTIFACTS", REPO)).resolve()])
        os.environ["TMPDIR"] = "/tmp"
        tempfile.tempdir = "/tmp"
        enter_namespaces.done = True


def _mount(*args):
    subprocess.run(["mount", *map(str, args)], check=True, timeout=10)


def _private_tmp(keep):
    """Puts an empty tmpfs on /tmp (the app's single-instance socket and the X
    socket live there), keeping visible the host paths under /tmp that the
    tests need, such as a checkout that itself lies in /tmp.

    The new tmpfs is prepared on /mnt, where it hides nothing the tests use,
    and then moved over /tmp.
    """
    staging, host_tmp = Path("/mnt"), Path("/mnt/.host-tmp")
    _mount("-t", "tmpfs", "-o", "mode=1777,size=1g", "zavo-e2e", staging)
    host_tmp.mkdir()
    _mount("--rbind", "/tmp", host_tmp)
    kept = []
    for path in keep:
        if not path.is_relative_to("/tmp") or any(path.is_relative_to(done) for done in kept):
            continue
        kept.append(path)
        inside = path.relative_to("/tmp")
        (host_tmp / inside).mkdir(parents=True, exist_ok=True)
        target = staging / inside
        target.mkdir(parents=True, exist_ok=True)
        _mount("--rbind", host_tmp / inside, target)
    _mount("--move", staging, "/tmp")


def binary_path():
    """The test build of the application; a clear failure when it is missing."""
    path = Path(os.environ.get("ZAVO_E2E_BINARY", REPO / "build-e2e" / "zavo-crm"))
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"e2e: no application binary at {path}; build the test variant with "
                           "scripts/build-e2e-variant.sh (or set ZAVO_E2E_BINARY)")
    return path


def certs_dir():
    return Path(os.environ.get("ZAVO_E2E_CERTS", binary_path().parent / "certs"))


def artifacts_dir():
    """Where screenshots and app output are kept after the run (outside /tmp)."""
    return Path(os.environ.get("ZAVO_E2E_ARTIFACTS", REPO / "build-e2e" / "e2e-artifacts"))


class Desktop:
    """Xvfb with openbox and a session bus; env() is what GUI children need."""

    def __init__(self, size=SCREEN):
        self.size = size
        self.display = None
        self.bus_address = None
        self._procs = []
        self._home = Path(tempfile.mkdtemp(prefix="zavo-desktop-"))

    def start(self):
        self._start_xvfb()
        self._start_openbox()
        self._start_bus()
        return self

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update({"DISPLAY": self.display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                    "LIBGL_ALWAYS_SOFTWARE": "1", "DBUS_SESSION_BUS_ADDRESS": self.bus_address})
        return env

    def stop(self):
        for proc in reversed(self._procs):
            stop_process(proc)
        self._procs = []

    def _spawn(self, args, **kwargs):
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, preexec_fn=die_with_parent,
                                **kwargs)
        self._procs.append(proc)
        return proc

    def _start_xvfb(self, attempts=3):
        # Servers started at the same moment by parallel tests may pick the
        # same free display; the one that loses exits, and another try
        # finds the next display.
        for attempt in range(attempts):
            read_end, write_end = os.pipe()
            width, height = self.size
            self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                         "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            try:
                self.display = ":" + read_line_from_fd(read_end, 20, "Xvfb to open a display")
                return
            except AssertionError:
                if attempt == attempts - 1:
                    raise
            finally:
                os.close(read_end)

    def _start_openbox(self):
        env = dict(self.env(), HOME=str(self._home), XDG_CONFIG_HOME=str(self._home / "config"))
        env.pop("DBUS_SESSION_BUS_ADDRESS")
        self._spawn(["openbox", "--sm-disable"], env={k: v for k, v in env.items() if v},
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: x11.window_manager_running(self.display), 20,
                   "openbox to manage the display")

    def _start_bus(self):
        read_end, write_end = os.pipe()
        self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                     f"--print-address={write_end}"], pass_fds=(write_end,),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            self.bus_address = read_line_from_fd(read_end, 20, "the session bus address")
        finally:
            os.close(read_end)


class Session:
    """The shared pieces of one test process: desktop and stub CRM."""

    def __init__(self):
        if not getattr(enter_namespaces, "done", False):
            raise RuntimeError("e2e: call harness.enter_namespaces() first")
        self.binary = binary_path()
        certs = certs_dir()
        self.cert, self.key = certs / "stub.pem", certs / "stub.key"
        # A CA that the test build trusts besides the stub's own certificate.
        self.ca_cert, self.ca_key = certs / "test-ca.pem", certs / "test-ca.key"
        self.desktop = Desktop().start()
        self.crm = StubServer(self.cert, self.key, port=8443).start()

    def new_app(self, **kwargs):
        return App(self.binary, self.desktop.env(), **kwargs)

    def stop(self):
        self.crm.stop()
        self.desktop.stop()


_session = None


def session():
    """The process's Session, started on first use and stopped at exit."""
    global _session
    if _session is None:
        _session = Session()
        atexit.register(_session.stop)
        # A runner's SIGTERM ends the process through atexit, which stops the desktop.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    return _session


class AppTestCase(unittest.TestCase):
    """Base for tests that run apps: each app made with new_app() is stopped after
    the test (also when setUp fails), its output kept under the artifacts
    directory, and a single-instance socket left behind removed so the next
    test starts clean."""

    def setUp(self):
        self.session = session()
        self.session.crm.reset()
        self._apps = []
        self.addCleanup(self._stop_apps)

    def new_app(self, start=True, **kwargs):
        app = self.session.new_app(**kwargs)
        self._apps.append(app)
        if start:
            app.start()
        return app

    def _stop_apps(self):
        for index, app in enumerate(self._apps):
            app.stop()
            app.save_artifacts(artifacts_dir() / f"{self.id()}-{index}")
            app.cleanup()
        if os.path.lexists(SINGLE_INSTANCE_SOCKET):
            os.unlink(SINGLE_INSTANCE_SOCKET)

    def screenshot(self, name):
        return x11.screenshot(self.session.desktop.display, artifacts_dir() / f"{self.id()}-{name}.png")
