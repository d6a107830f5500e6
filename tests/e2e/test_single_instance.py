"""The single-instance guard under pressure: launches at the same moment (a
double-clicked launcher), and what the web processes inherit from the
application."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import procfs  # noqa: E402
from harness import SINGLE_INSTANCE_SOCKET, START_PAGE  # noqa: E402
from waits import StartGate  # noqa: E402

harness.enter_namespaces()

LAUNCHES = 6
ROUNDS = 20
CRM_ROOT = "https://127.0.0.1:8443/"
WEB_PROGRAMS = {"WebKitWebProcess", "WebKitNetworkProcess"}


def setUpModule():
    harness.session()  # fails once, clearly, when the test build is missing


def settled(app):
    """The launch has either left or become an instance that answers."""
    if app.proc.poll() is not None:
        return True
    try:
        return app.windows(timeout=1) is not None
    except (OSError, harness.ControlError, TimeoutError):
        return False


class SimultaneousLaunchTest(harness.AppTestCase):
    def test_launches_at_the_same_moment_leave_exactly_one_instance(self):
        for round_number in range(ROUNDS):
            apps = [self.session.new_app() for _ in range(LAUNCHES)]
            try:
                self.check_round(apps, round_number)
            except BaseException:
                for index, app in enumerate(apps):
                    app.stop()
                    app.save_artifacts(harness.artifacts_dir() / f"{self.id()}-round{round_number}-{index}")
                raise
            finally:
                for app in apps:
                    app.cleanup()

    def check_round(self, apps, round_number):
        gate = StartGate()
        try:
            for app in apps:
                app.spawn(gate)
        finally:
            gate.release()
        harness.wait_until(lambda: all(settled(app) for app in apps), 60,
                           f"round {round_number}: every launch to leave or to answer")
        running = [app for app in apps if app.running()]
        self.assertEqual(len(running), 1, f"round {round_number}: instances running")
        for app in apps:
            if app is running[0]:
                continue
            # Each other launch handed over and left as a second launch does:
            # status 0, before it created its configuration or log directory.
            self.assertEqual(app.proc.returncode, 0, f"round {round_number}: {app.stderr_text()[-1000:]}")
            self.assertFalse(app.config_dir.exists(), f"round {round_number}")
            self.assertFalse(app.log_path.parent.exists(), f"round {round_number}")
        survivor = running[0]
        survivor.wait_page(START_PAGE)
        self.assertEqual([w["label"] for w in survivor.windows()], ["main"])
        self.assertEqual(survivor.quit(), 0)
        self.assertFalse(os.path.lexists(SINGLE_INSTANCE_SOCKET))


class InheritedDescriptorTest(harness.AppTestCase):
    def test_web_processes_hold_neither_the_log_file_nor_the_guard(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        self.assertEqual(app.launch_again().returncode, 0)
        # The remote page: its web process starts while everything is open.
        app.navigate(CRM_ROOT)
        app.wait_page(CRM_ROOT)
        own = {
            str(app.log_path): "the log file",
            f"{SINGLE_INSTANCE_SOCKET}.lock": "the single-instance lock",
            f"socket:[{procfs.unix_socket_inode(SINGLE_INSTANCE_SOCKET)}]": "the single-instance socket",
        }
        self.assertTrue(app.log_path.exists())
        web = harness.wait_until(
            lambda: {p.program for p in procfs.descendants(app.proc.pid)} >= WEB_PROGRAMS
            and [p for p in procfs.descendants(app.proc.pid) if p.program in WEB_PROGRAMS],
            10, "a web process and a network process")
        for process in web:
            held = {own[target] for target in procfs.open_files(process.pid).values() if target in own}
            self.assertEqual(held, set(), f"{process.program} (pid {process.pid})")
        # The check can see them: the application itself holds all three.
        self.assertEqual({own[t] for t in procfs.open_files(app.proc.pid).values() if t in own}, set(own.values()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
