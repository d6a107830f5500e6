"""A window whose web process is killed (as the out-of-memory killer or a
crash would end it) loads its page again: window `main` is back on the CRM
page within 5 s and prints from it, and the settings window shows its screen
again. The ending is logged as a warning with its reason."""

import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import procfs  # noqa: E402
from harness import START_PAGE  # noqa: E402
from test_printing import PRINTER, FakePrinter  # noqa: E402

harness.enter_namespaces()

CRM_PAGE = "https://127.0.0.1:8443/"
SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"
MARK_BYTES = 256 << 20


def setUpModule():
    harness.session()
    subprocess.run(["ip", "address", "add", f"{PRINTER}/32", "dev", "lo"], check=True, timeout=10)


def resident_bytes(pid):
    with open(f"/proc/{pid}/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def kill_page_process(app, label):
    """SIGKILLs the web process that shows window label's page: the one that
    grows by the block the page is made to hold."""
    def web_processes():
        return {p.pid: resident_bytes(p.pid) for p in procfs.descendants(app.proc.pid)
                if p.program == "WebKitWebProcess"}
    before = web_processes()
    app.eval(f"window.mark = new Uint8Array({MARK_BYTES}).fill(7); return true", label=label)
    after = web_processes()
    grown = [pid for pid in after if after[pid] - before.get(pid, 0) > MARK_BYTES // 2]
    if len(grown) != 1:
        raise AssertionError(f"no single web process holds the page of {label}: {before} -> {after}")
    os.kill(grown[0], signal.SIGKILL)
    return grown[0]


class WebProcessEndsTest(harness.AppTestCase):
    def start_app(self):
        app = self.new_app(start=False)
        app.config_dir.mkdir(parents=True)
        (app.config_dir / "settings.json").write_text(json.dumps(
            {"printerHost": PRINTER, "printerPort": 9100, "printerWidthMm": 80}))
        app.start()
        app.wait_page(START_PAGE)
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        return app

    def warnings(self, app):
        return [line for line in app.log_path.read_text().splitlines()
                if "web process of window" in line]

    def test_main_shows_the_crm_page_again_and_prints_from_it(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app = self.start_app()
        killed = kill_page_process(app, "main")
        harness.wait_until(lambda: app.eval("return typeof window.mark", timeout=2) == "undefined", 5,
                           "window main to show a new page")
        app.wait_page(CRM_PAGE, timeout=5)
        self.assertTrue(app.running(), app.stderr_text()[-2000:])
        self.assertNotIn(killed, [p.pid for p in procfs.descendants(app.proc.pid)])
        outcome = app.eval("return await window.electronAPI.printReceipt('<p>После сбоя / After the crash</p>', {})",
                           timeout=30)
        self.assertEqual(outcome, {"ok": True, "skipped": False})
        printer.wait_for("open 1")
        [line] = self.warnings(app)
        self.assertIn("WARN", line)
        self.assertIn("window `main` ended (it crashed or was killed); loading its page again", line)

    def test_a_page_that_ends_again_at_once_gives_way_to_the_first_page(self):
        app = self.start_app()
        kill_page_process(app, "main")
        app.wait_page(CRM_PAGE, timeout=5)
        kill_page_process(app, "main")
        # Within 10 s of the last reload: the start page, which then probes
        # the CRM (down in the stub) and shows its offline screen.
        app.wait_page(START_PAGE, timeout=5)
        self.assertEqual([line.rsplit("; ", 1)[1] for line in self.warnings(app)],
                         ["loading its page again", "loading its first page again"])

    def test_the_settings_window_shows_its_screen_again(self):
        app = self.start_app()
        self.assertEqual(app.eval("return await window.electronAPI.openSettings()"), None)
        app.wait_page(SETTINGS_PAGE, label="settings")
        kill_page_process(app, "settings")
        harness.wait_until(lambda: app.eval("return typeof window.mark", label="settings", timeout=2)
                           == "undefined", 5, "the settings window to show a new page")
        app.wait_page(SETTINGS_PAGE, label="settings", timeout=5)
        self.assertEqual(app.invoke("get_config", label="settings")["ok"], True)
        # Window main, in a process of its own, went on untouched.
        self.assertEqual(app.eval("return location.href"), CRM_PAGE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
