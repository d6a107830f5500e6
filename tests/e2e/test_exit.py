"""How the application ends: a quit while the CRM probe waits, the signals of
logout, shutdown and Ctrl+C (also typed in a terminal, with a display and on
a display of its own), and a start-up that fails for want of a display."""

import glob
import json
import os
import signal
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import SINGLE_INSTANCE_SOCKET, START_PAGE  # noqa: E402
from terminal import Terminal  # noqa: E402

harness.enter_namespaces()

QUIT_LIMIT = 1.0  # seconds from the quit request to the end of the process
# Kept on purpose beside the single-instance socket: the lock it is held by.
LOCK_FILE = os.path.basename(SINGLE_INSTANCE_SOCKET) + ".lock"
HEADLESS = Path(__file__).resolve().parents[2] / "scripts" / "run-headless.sh"
# What the log says when a page's web process dies under the application.
CRASH_LINES = ("crashed", "ended (it crashed or was killed)")


def setUpModule():
    harness.session()  # fails once, clearly, when the test build is missing


def quietly(call, *args):
    try:
        call(*args)
    except (OSError, harness.ControlError, TimeoutError):
        pass


def assert_clean_exit(test, app):
    """What the exit path leaves: the window state written, the socket gone."""
    test.assertFalse(os.path.lexists(SINGLE_INSTANCE_SOCKET))
    state = json.loads((app.config_dir / ".window-state.json").read_text())
    test.assertEqual(list(state), ["main"])


class QuitWhileProbingTest(harness.AppTestCase):
    def test_quit_ends_at_once_and_a_relaunch_waits_for_the_end(self):
        self.session.crm.set_auth("hang")
        app = self.new_app()
        app.wait_page(START_PAGE)
        harness.wait_until(lambda: self.session.crm.requests("/auth"), 10, "the start page's CRM probe")
        relaunch = self.new_app(start=False)

        asked = time.monotonic()
        # The answer may never come (the process ends first), so nobody waits for it.
        threading.Thread(target=quietly, args=(app.invoke, "quit_app"), daemon=True).start()
        # The first moment a launch could see no instance: the socket file is gone.
        harness.wait_until(lambda: not os.path.lexists(SINGLE_INSTANCE_SOCKET), 15,
                           "the socket file to go", interval=0.002)
        relaunch.spawn()
        overlap = False
        while app.proc.poll() is None and time.monotonic() - asked < 15:
            # The relaunch's log directory appears once it runs as the instance.
            overlap = overlap or (relaunch.log_path.parent.exists() and app.proc.poll() is None)
            time.sleep(0.002)
        ended = time.monotonic() - asked
        sys.stderr.write(f"\nquit with a CRM probe in flight: process ended {ended:.3f} s after the request\n")

        self.assertEqual(app.proc.returncode, 0)
        self.assertLess(ended, QUIT_LIMIT)
        assert_clean_exit(self, app)
        self.assertFalse(overlap, "the relaunch ran beside the quitting instance")
        relaunch.wait_started()
        self.assertTrue(relaunch.running())


class SignalTest(harness.AppTestCase):
    def test_logout_shutdown_and_ctrl_c_take_the_quit_path(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                app = self.new_app()
                app.wait_page(START_PAGE)
                os.kill(app.proc.pid, sig)
                self.assertEqual(app.wait_exit(15), 0)
                assert_clean_exit(self, app)
                # The next launch runs as the instance instead of handing over to nobody.
                following = self.new_app()
                following.wait_page(START_PAGE)
                self.assertEqual(following.quit(), 0)


class CtrlCInTerminalTest(harness.AppTestCase):
    """Ctrl+C reaches every process of the terminal's foreground group: the
    web processes of the application too, and, without a display, whatever
    gives it one. It still quits as on SIGTERM, nothing crashing first."""

    # A receipt drawn as Ctrl+C comes keeps the receipt process busy too.
    RECEIPT = "<div style='height:8000px;border-top:4px solid #000'>" + "<p>Заказ 46</p>" * 200 + "</div>"

    def run_in_terminal(self, app, argv, env, busy=False):
        """Types Ctrl+C while a receipt is drawn. busy (argv runs the
        application itself): while the application cannot act on anything,
        stopped for a moment, as when its main loop is busy."""
        terminal = Terminal(argv, env, app.home)
        self.addCleanup(terminal.close)
        app.proc = terminal.proc  # the harness stops it (and its group) after the test
        app.wait_started()
        app.wait_page(START_PAGE)
        harness.wait_until(lambda: app._checked({"op": "pool", "name": "receipts"}, 10)["pid"], 20,
                           "the receipt process")
        app.start_render(self.RECEIPT)
        time.sleep(0.3)
        if busy:
            os.kill(app.proc.pid, signal.SIGSTOP)
        terminal.interrupt()
        if busy:
            time.sleep(0.5)
            os.kill(app.proc.pid, signal.SIGCONT)
        self.assertEqual(app.wait_exit(15), 0, terminal.text()[-3000:])
        app._disconnect()
        log = app.log_path.read_text()
        self.assertIn("quitting on SIGINT", log)
        for line in CRASH_LINES:
            self.assertNotIn(line, log)
        assert_clean_exit(self, app)
        return terminal

    def test_with_a_display(self):
        for busy in (False, True, True):
            app = self.new_app(start=False)
            self.run_in_terminal(app, [app.binary], app.env, busy)

    def test_on_a_display_of_its_own(self):
        before = set(os.listdir("/tmp"))
        for _ in range(2):
            app = self.new_app(start=False)
            env = {k: v for k, v in app.env.items() if k not in ("DISPLAY", "XAUTHORITY")}
            terminal = self.run_in_terminal(app, [str(HEADLESS), app.binary], env)
            self.assertIn("Display :", terminal.text())
            # The display went after the application: its server, lock and
            # socket, and the folder with its cookie.
            left = {name for name in set(os.listdir("/tmp")) - before
                    if not name.startswith("zavo-app-") and name != LOCK_FILE}
            self.assertEqual(left, set())
            self.assertEqual(glob.glob("/tmp/.X11-unix/X9*") + glob.glob("/tmp/.X9*-lock"), [])


class FatalStartTest(harness.AppTestCase):
    def test_a_start_without_display_leaves_no_socket_file(self):
        app = self.new_app(start=False)
        failed = app.launch_again(DISPLAY=":250")  # no X server there
        self.assertEqual(failed.returncode, 101)
        self.assertIn("failed to start ZAVO CRM", failed.stderr.decode(errors="replace"))
        self.assertFalse(os.path.lexists(SINGLE_INSTANCE_SOCKET))
        self.new_app().wait_page(START_PAGE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
