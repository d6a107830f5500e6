"""What the settings window shows and stores after an installer's actions,
with real clicks and typing: a refused save of a switch or of the language,
reports that outlive the state they described, a test print that would
replace a working printer, the language the start page sends when it opens
the settings, and the updates section after a failed check or installation.
"settings.json" is read after every step."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE, x11  # noqa: E402
from real_input import RealInput  # noqa: E402
from test_update import UpdateServer  # noqa: E402

harness.enter_namespaces()

SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"
SMALL_SCREEN = (444, 424)  # a 420 x 400 settings window
NOT_IPV4 = "Use the printer's local IPv4 address"
CHECK_AGAIN = " — press “Check for updates” to try again"
NOBODY_LISTENS = "10.57.0.61"  # on lo of this run's own namespace, no port open


def setUpModule():
    harness.session()
    subprocess.run(["ip", "address", "add", f"{NOBODY_LISTENS}/32", "dev", "lo"], check=True, timeout=10)


class SettingsFeedbackTest(harness.AppTestCase):
    def start(self, settings, desktop=None):
        desktop = desktop or self.session.desktop
        self.display = desktop.display
        self.session.crm.set_auth(503)
        app = harness.App(self.session.binary, desktop.env())
        self._apps.append(app)
        app.config_dir.mkdir(parents=True)
        (app.config_dir / "settings.json").write_text(json.dumps(settings))
        app.start()
        app.wait_page(START_PAGE)
        harness.wait_until(lambda: app.eval("return !!document.querySelector('#icon.bad')"), 20,
                           "the offline screen")
        return app

    def open_settings(self, app):
        """The settings window, opened with a real click on the start page."""
        RealInput(self.display, app, "main").click("#settings")
        app.wait_page(SETTINGS_PAGE, label="settings")
        harness.wait_until(lambda: app.eval("return !!document.getElementById('rcurrent')", label="settings"),
                           10, "the settings screen")
        return RealInput(self.display, app, "settings")

    def small_desktop(self):
        desktop = harness.Desktop(SMALL_SCREEN).start()
        self.addCleanup(desktop.stop)
        return desktop

    @staticmethod
    def saved(app, *keys):
        settings = json.loads((app.config_dir / "settings.json").read_text(encoding="utf-8"))
        return tuple(settings.get(key) for key in keys)

    @staticmethod
    def text(page, element_id):
        return page.run(f"return document.getElementById({json.dumps(element_id)}).textContent")

    def wait_text(self, page, element_id, expected, timeout=15):
        seen = []

        def reads():
            seen[:] = [self.text(page, element_id)]
            return seen[0] == expected or None
        try:
            harness.wait_until(reads, timeout, f"{element_id} reading {expected!r}")
        except AssertionError:
            raise AssertionError(f"{element_id} reads {seen[0]!r}, not {expected!r}") from None

    def test_refused_saves_show_the_saved_state_beside_the_control(self):
        app = self.start({"locale": "en", "printerHost": "192.168.1.50", "autoPrint": True},
                         self.small_desktop())
        page = self.open_settings(app)
        # This build names no other platform on the system printer card.
        self.assertEqual(page.run("return document.querySelector('#rmodeSystem .mode-title').textContent"),
                         "USB / system")
        page.click("#rsave")
        self.wait_text(page, "rstatus", "Settings saved")

        page.type_into("#rhost", "192.168.1.5O")
        page.click("#autoPrint")
        self.wait_text(page, "autoStatus", "Could not complete the action — first correct the unsaved receipt"
                       f" printer above: {NOT_IPV4}")
        self.assertTrue(page.run("return document.getElementById('autoPrint').checked"))
        self.assertTrue(page.in_view("autoStatus"))
        self.assertEqual(self.text(page, "rstatus"), "")
        self.assertEqual(self.saved(app, "autoPrint", "printerHost"), (True, "192.168.1.50"))

        page.choose("#locale", "am")
        self.wait_text(page, "appStatus", "The language was not changed — first correct the unsaved receipt"
                       f" printer above: {NOT_IPV4}")
        self.assertTrue(page.in_view("appStatus"))
        self.assertEqual(page.run("return [document.documentElement.lang, document.getElementById('locale').value]"),
                         ["en", "en"])
        self.assertEqual(self.saved(app, "locale"), ("en",))

        # Correcting the address clears both errors; the switch then saves.
        page.type_into("#rhost", "192.168.1.51")
        self.assertEqual([self.text(page, "autoStatus"), self.text(page, "appStatus")], ["", ""])
        page.click("#autoPrint")
        self.wait_text(page, "autoStatus", "Settings saved")
        self.assertEqual(self.saved(app, "autoPrint", "printerHost"), (False, "192.168.1.51"))

        # A test print with the address emptied names it and saves nothing.
        page.type_into("#rhost", "")
        page.click("#rprint")
        self.wait_text(page, "rstatus", "Could not complete the action: Enter the printer's IP address first")
        self.assertTrue(page.in_view("rstatus"))
        self.assertEqual(self.saved(app, "printerHost"), ("192.168.1.51",))

    def test_a_failed_test_print_keeps_the_printer_saved_before(self):
        app = self.start({"locale": "ru", "printerHost": "192.168.1.50"})
        page = self.open_settings(app)
        page.type_into("#rhost", NOBODY_LISTENS)
        page.click("#rprint")
        line = harness.wait_until(lambda: (t := self.text(page, "rstatus")).startswith("Не удалось") and t, 60,
                                  "the test print's outcome")
        self.assertTrue(line.endswith(" — сохранённые настройки остались прежними"), line)
        self.assertEqual(self.saved(app, "printerHost"), ("192.168.1.50",))
        self.assertEqual(self.text(page, "rcurrent"),
                         f"Выбран: Сетевой принтер · {NOBODY_LISTENS}:9100 — не сохранено, нажмите «Сохранить»")

    def test_the_start_page_opens_the_settings_in_the_language_saved_now(self):
        app = self.start({"locale": "ru"})
        page = self.open_settings(app)
        page.choose("#locale", "am")
        harness.wait_until(lambda: page.run("return document.documentElement.lang") == "hy" or None, 10,
                           "the screen in Armenian")
        self.assertEqual(self.saved(app, "locale"), ("am",))
        main_window = RealInput(self.display, app, "main").wid
        for how in ("the settings button", "Ctrl+,"):
            with self.subTest(how=how):
                x11.request_close(self.display, page.wid)
                harness.wait_until(lambda: app.window("settings") is None or None, 10, "the window to close")
                if how == "Ctrl+,":
                    x11.press(self.display, main_window, "ctrl+comma")
                    app.wait_page(SETTINGS_PAGE, label="settings")
                    page = RealInput(self.display, app, "settings")
                else:
                    page = self.open_settings(app)
                harness.wait_until(lambda: page.run("return document.querySelector('h1')?.textContent"), 10,
                                   "the settings heading")
                self.assertEqual(page.run("return document.documentElement.lang"), "hy")
                self.assertEqual(self.saved(app, "locale"), ("am",))

    def test_a_failed_update_check_says_so_and_what_to_do(self):
        app = self.start({"locale": "en"})
        page = self.open_settings(app)
        # No update server answers on the API origin.
        page.click("#update")
        line = harness.wait_until(lambda: (t := self.text(page, "updateStatus")).startswith("Could not") and t, 30,
                                  "the check's outcome")
        self.assertRegex(line, r"^Could not check for updates: \S.*" + CHECK_AGAIN + "$")
        self.assertEqual(page.run("return document.getElementById('updateStatus').className"), "status error")
        self.assertEqual(self.text(page, "status"), "")

    def test_a_failed_installation_leaves_no_download_and_no_install_button(self):
        work = Path(self.enterContext(tempfile.TemporaryDirectory()))
        server = UpdateServer(work, harness.certs_dir() / "stub.pem", harness.certs_dir() / "stub.key")
        self.addCleanup(server.stop)
        self.publish_broken(server, work)
        app = self.start({"locale": "en"})
        page = self.open_settings(app)
        page.run("const line = document.getElementById('updateStatus'); window.__lines = [];"
                 " new MutationObserver(() => __lines.push(line.textContent))"
                 ".observe(line, {childList: true, characterData: true, subtree: true}); return true")
        page.click("#update")
        self.wait_text(page, "updateStatus", "Available version 1.0.113", 30)
        page.click("#install")
        page.click("#confirmInstall")
        line = harness.wait_until(lambda: (t := self.text(page, "updateStatus")).startswith("The update") and t, 60,
                                  "the installation's outcome")
        self.assertTrue(line.endswith(CHECK_AGAIN), line)
        self.assertIn("Downloading update… 100%", page.run("return __lines"))
        self.assertEqual(page.run("return [document.getElementById('install').hidden,"
                                  " document.getElementById('confirmInstall').hidden,"
                                  " document.getElementById('confirmStatus').textContent]"), [True, True, line])
        self.screenshot("install-failed")
        page.click("#cancel")
        self.assertFalse(page.run("return document.getElementById('confirm').open"))
        self.assertTrue(app.running())

    def publish_broken(self, server, work):
        """A release of the newer build whose package is damaged after signing."""
        root = harness.REPO
        next_build = harness.binary_path().parent / "next"
        if not (next_build / "zavo-crm").exists():
            self.skipTest("build the newer variant: scripts/build-e2e-variant.sh")
        dist = work / "dist"
        subprocess.run([str(root / "tools/release.sh"), "--version", "1.0.113",
                        "--key", str(harness.certs_dir() / "update.key"),
                        "--url-base", server.origin + "/pkg", "--build", str(next_build), "--out", str(dist)],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        package = dist / "zavo-crm_1.0.113_linux-x86_64.tar.gz"
        data = bytearray(package.read_bytes())
        data[len(data) // 2] ^= 0xFF
        package.write_bytes(bytes(data))
        server.routes({"/downloads/desktop/latest.json": {"file": str(dist / "latest.json")},
                       f"/pkg/{package.name}": {"file": str(package)}})


if __name__ == "__main__":
    unittest.main(verbosity=2)
