"""Deadlines and child-process helpers shared by the end-to-end harness."""

import ctypes
import os
import select
import signal
import subprocess
import time

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """preexec_fn: the child gets SIGKILL when the harness dies.

    A harness killed by a test runner's time-out would otherwise leave Xvfb,
    the window manager or the application running inside the namespace.
    """
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class StartGate:
    """Holds programs back until release(), so that several start at the same
    moment rather than one process start apart.

    command() wraps a program in a shell that reads its standard input, a
    pipe that ends when release() closes the write end, and then runs the
    program in its place with standard input from /dev/null.
    """

    def __init__(self):
        self.stdin, self._write = os.pipe()

    @staticmethod
    def command(argv):
        return ["/bin/sh", "-c", 'read x; exec "$@" </dev/null', "sh", *argv]

    def release(self):
        os.close(self._write)
        os.close(self.stdin)


def wait_until(predicate, timeout, what, interval=0.1):
    """Polls predicate until it returns a truthy value and returns that value.

    Exceptions raised while polling count as "not yet"; the last one is named
    in the failure, which is an AssertionError so that unittest reports a
    failed check rather than a broken test.
    """
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # noqa: BLE001 - any failure means "not yet"
            last_error = error
        if time.monotonic() >= deadline:
            detail = f"; last error: {last_error!r}" if last_error else ""
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}{detail}")
        time.sleep(interval)


def read_line_from_fd(fd, timeout, what):
    """Reads one line that a child writes to the pipe fd, within timeout."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            raise AssertionError(f"{what}: the pipe closed before a line arrived")
        data += chunk
    return data.split(b"\n", 1)[0].decode()


def stop_process(proc, grace=5.0, group=False):
    """Ends a child the harness started: SIGTERM, then SIGKILL after grace.

    With group=True the signals go to the child's own process group (the
    child was started with start_new_session), which also reaches helper
    processes it spawned.
    """
    if proc is None:
        return None

    def send(sig):
        try:
            if group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except (ProcessLookupError, PermissionError):
            pass

    if proc.poll() is None:
        send(signal.SIGTERM)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            send(signal.SIGKILL)
            proc.wait(timeout=grace)
    if group:
        send(signal.SIGKILL)  # leftovers of the group, if the leader already exited
    return proc.returncode
