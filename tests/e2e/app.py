"""One run of the application under test, and its test-control client.

Each App has a fresh home of its own (HOME and the XDG directories), its
standard output and error in files, and a control socket named by
ZAVO_TEST_CONTROL over which the harness evaluates scripts in pages, lists
windows and starts navigations: one JSON object per line each way.
"""

import json
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

from waits import die_with_parent, stop_process, wait_until

APP_ID = "am.zavo.crm"
SINGLE_INSTANCE_SOCKET = "/tmp/am_zavo_crm_si.sock"
START_PAGE = "zavo://localhost/index.html"
VERSION = "1.0.112"
# Apps run in a fixed zone four hours east of UTC without daylight saving, so
# a log written in UTC instead of local time shows.
TIME_ZONE = "ZAV-4"
UTC_OFFSET_SECONDS = 4 * 3600


class ControlError(Exception):
    """The app answered a control request with ok:false."""


class App:
    def __init__(self, binary, desktop_env, extra_env=None, opener=None):
        self.binary = str(binary)
        self.root = Path(tempfile.mkdtemp(prefix="zavo-app-"))
        self.home = self.root / "home"
        self.config_home = self.root / "config"
        self.data_home = self.root / "data"
        self.cache_home = self.root / "cache"
        self.runtime_dir = self.root / "runtime"
        for path in (self.home, self.config_home, self.data_home, self.cache_home):
            path.mkdir()
        self.runtime_dir.mkdir(mode=0o700)
        self.control_path = self.root / "control.sock"
        self.stdout_path = self.root / "stdout.txt"
        self.stderr_path = self.root / "stderr.txt"
        self.env = dict(desktop_env)
        self.env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "ZAVO_TEST_CONTROL": str(self.control_path),
            "TZ": TIME_ZONE,
        })
        if opener:
            self.env["ZAVO_TEST_OPENER"] = str(opener)
        self.env.update(extra_env or {})
        self.arguments = []  # after the program path
        self.proc = None
        self.started_at = None  # time.time() just before the process started
        self._conn = None
        self._reader = None

    # Files the app writes.
    @property
    def config_dir(self):
        return self.config_home / APP_ID

    @property
    def log_path(self):
        return self.data_home / APP_ID / "logs" / "zavo-crm.log"

    def stdout_text(self):
        return self.stdout_path.read_text(errors="replace") if self.stdout_path.exists() else ""

    def stderr_text(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    # Life cycle.
    def start(self, timeout=30):
        """Starts the app and waits until its control socket answers."""
        return self.spawn().wait_started(timeout)

    def spawn(self, gate=None):
        """Starts the app's process and returns at once; with a StartGate,
        the program runs once the gate is released."""
        argv, stdin = [self.binary, *self.arguments], subprocess.DEVNULL
        if gate is not None:
            argv, stdin = gate.command(argv), gate.stdin
        self.started_at = time.time()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(argv, env=self.env, cwd=self.home,
                                         stdin=stdin, stdout=out, stderr=err,
                                         start_new_session=True, preexec_fn=die_with_parent)
        return self

    def wait_started(self, timeout=30):
        """Waits until the spawned app's control socket answers."""
        def answered_or_exited():
            if self.proc.poll() is not None:
                return "exited"
            return self.windows(timeout=2) is not None

        if wait_until(answered_or_exited, timeout, "the app's control socket") == "exited":
            raise AssertionError(f"the app exited with {self.proc.returncode} during start-up;"
                                 f" stderr:\n{self.stderr_text()[-2000:]}")
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout=15):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the app did not exit within {timeout} s") from None

    def quit(self, timeout=15):
        """Quits through the local page in window main; returns the exit status."""
        try:
            self.invoke("quit_app", {}, timeout=5)
        except (OSError, ControlError, TimeoutError):
            pass  # the process may end before it answers
        self._disconnect()
        return self.wait_exit(timeout)

    def stop(self):
        """Ends the app and everything it started; safe to call more than once."""
        self._disconnect()
        if self.proc is not None:
            stop_process(self.proc, group=True)

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def save_artifacts(self, dest):
        """Copies output, log and window-state files to dest for a person to read."""
        dest = Path(dest)
        dest.mkdir(parents=True, exist_ok=True)
        for source in (self.stdout_path, self.stderr_path, self.log_path,
                       self.config_dir / ".window-state.json"):
            if source.exists():
                shutil.copy(source, dest / source.name)

    def launch_again(self, timeout=15, **env_changes):
        """Runs the binary a second time with this app's environment (changed by
        env_changes) and returns the finished process. A process still running
        at the deadline is killed and reported as a failure."""
        env = dict(self.env, **{k: str(v) for k, v in env_changes.items()})
        env.pop("ZAVO_TEST_CONTROL", None)  # a second control server would clash
        proc = subprocess.Popen([self.binary], env=env, cwd=self.home, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True, preexec_fn=die_with_parent)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            stop_process(proc, group=True)
            raise AssertionError(f"the second launch still ran after {timeout} s") from None
        return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)

    # Control protocol.
    def request(self, message, timeout=10):
        """Sends one request and returns the app's answer object."""
        if self._conn is None:
            self._conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._conn.settimeout(timeout)
            try:
                self._conn.connect(str(self.control_path))
            except OSError:
                self._disconnect()
                raise
            self._reader = self._conn.makefile("rb")
        self._conn.settimeout(timeout)
        try:
            self._conn.sendall(json.dumps(message).encode() + b"\n")
            line = self._reader.readline()
        except (OSError, TimeoutError):
            # A late answer would pair with the next request: start afresh.
            self._disconnect()
            raise
        if not line:
            self._disconnect()
            raise ConnectionError("the control socket closed")
        return json.loads(line)

    def _checked(self, message, timeout):
        answer = self.request(message, timeout)
        if not answer.get("ok"):
            raise ControlError(answer.get("error", "no error text"))
        return answer.get("value")

    def eval(self, script, label="main", timeout=10):
        """Runs script as the body of an async function in the page of window
        label and returns its JSON result; raises ControlError on failure."""
        return self._checked({"op": "eval", "label": label, "script": script}, timeout)

    def windows(self, timeout=10):
        return self._checked({"op": "windows"}, timeout)

    def window(self, label, timeout=10):
        return next((w for w in self.windows(timeout) if w.get("label") == label), None)

    def navigate(self, url, label="main", timeout=10):
        return self._checked({"op": "navigate", "label": label, "url": url}, timeout)

    def invoke(self, command, args=None, label="main", timeout=10):
        """Calls a command from the page of window label. Returns
        {"ok": True, "value": ...} or {"ok": False, "error": "<reject text>"}."""
        script = (
            "try {"
            f" return {{ok: true, value: await window.__ZAVO_IPC__.invoke("
            f"{json.dumps(command)}, {json.dumps(args or {})})}};"
            " } catch (e) {"
            " return {ok: false, error: typeof e === 'string' ? e : String(e && e.message || e)};"
            " }")
        return self.eval(script, label=label, timeout=timeout)

    def answers(self):
        """Whether the control socket answers within 2 s; None while it does not."""
        try:
            return self.windows(timeout=2) is not None
        except Exception:
            self._disconnect()
            return None

    def start_render(self, html, width=576, **options):
        """Starts a receipt render through the control socket, as a print job
        would; returns its id."""
        return self._checked({"op": "action", "name": "render_start", "html": html, "width": width, **options}, 10)

    def render_result(self, render_id, timeout=40, while_waiting=None):
        """The outcome of render render_id, polled until it comes; while_waiting
        runs before each poll. AssertionError when none came within timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if while_waiting:
                while_waiting()
            result = self._checked({"op": "action", "name": "render_result", "id": render_id}, 20)
            if result is not None:
                return result
            time.sleep(0.05)
        raise AssertionError(f"no render result within {timeout} s")

    def wait_page(self, url, label="main", timeout=20):
        """Waits until window label shows url and the page has loaded."""
        probe = "return [location.href, document.readyState]"
        wait_until(lambda: self.eval(probe, label, timeout=3) == [url, "complete"],
                   timeout, f"window {label} to load {url}")

    def _disconnect(self):
        for closable in (self._reader, self._conn):
            if closable is not None:
                try:
                    closable.close()
                except OSError:
                    pass
        self._conn = self._reader = None


def make_opener_recorder(directory):
    """A stand-in for xdg-open that appends each URL it gets to a file.

    Returns (program path, record path); give the program to App(opener=...).
    """
    directory = Path(directory)
    record = directory / "opened.txt"
    program = directory / "record-open"
    program.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{record}"\n')
    program.chmod(0o755)
    return program, record
