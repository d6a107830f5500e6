"""A program run in a pseudo-terminal of its own, as from a shell in a
terminal window: the session leader, in the terminal's foreground process
group, with the terminal as its standard streams. interrupt() types Ctrl+C,
which the terminal sends as SIGINT to the whole foreground group."""

import fcntl
import os
import pty
import subprocess
import termios
import threading

from waits import die_with_parent, stop_process


def _own_the_terminal():
    # After setsid (start_new_session): the terminal on standard input
    # becomes this session's controlling terminal.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    die_with_parent()


class Terminal:
    def __init__(self, argv, env, cwd):
        self._master, slave = pty.openpty()
        self._output = bytearray()
        self._lock = threading.Lock()
        try:
            self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                         start_new_session=True, preexec_fn=_own_the_terminal)
        finally:
            os.close(slave)
        # Read all along: a terminal nobody reads stops the writer once full.
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:  # EIO once every process has let go of the terminal
                return
            if not chunk:
                return
            with self._lock:
                self._output += chunk

    def interrupt(self):
        """Ctrl+C, as typed."""
        os.write(self._master, b"\x03")

    def text(self):
        with self._lock:
            return self._output.decode(errors="replace")

    def close(self):
        # SIGTERM first, to the whole group: a script that started a display
        # server of its own stops it on the way out.
        stop_process(self.proc, group=True)
        self._reader.join(timeout=5)
        os.close(self._master)
