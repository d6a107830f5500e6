"""The settings screen in the real settings window, saving through the real
set_config: what the controls write to "settings.json", what a refused save
leaves alone, the language rebuild and the attempts list."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402

harness.enter_namespaces()

SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"
CRM_PAGE = "https://127.0.0.1:8443/"


def setUpModule():
    harness.session()


class SettingsScreenTest(harness.AppTestCase):
    def open_screen(self, files=None):
        app = self.new_app(start=False)
        app.config_dir.mkdir(parents=True)
        for name, content in (files or {}).items():
            (app.config_dir / name).write_text(content, encoding="utf-8")
        app.start()
        app.wait_page(START_PAGE)
        self.assertEqual(app.invoke("open_settings", {}), {"ok": True, "value": None})
        app.wait_page(SETTINGS_PAGE, label="settings")
        harness.wait_until(lambda: self.page(app, "return !!document.getElementById('rcurrent')"), 10,
                           "the settings screen")
        return app

    @staticmethod
    def page(app, script):
        return app.eval(script, label="settings")

    def change(self, app, element_id, prop, value, event="change"):
        self.page(app, f"const node = document.getElementById({json.dumps(element_id)});"
                       f" node.{prop} = {json.dumps(value)};"
                       f" node.dispatchEvent(new Event({json.dumps(event)})); return true")

    def text_of(self, app, element_id):
        return self.page(app, f"return document.getElementById({json.dumps(element_id)}).textContent")

    def wait_text(self, app, element_id, expected):
        return harness.wait_until(lambda: self.text_of(app, element_id) == expected or None, 10,
                                  f"{element_id} reading {expected!r}")

    @staticmethod
    def saved(app):
        return json.loads((app.config_dir / "settings.json").read_text(encoding="utf-8"))

    def test_a_switch_saves_the_whole_form(self):
        app = self.open_screen({"settings.json": json.dumps({"locale": "en"})})
        self.change(app, "rhost", "value", "192.168.1.50", "input")
        self.change(app, "tray", "checked", True)
        self.wait_text(app, "appStatus", "Settings saved")
        saved = self.saved(app)
        self.assertEqual((saved["closeToTray"], saved["printerHost"], saved["printerPort"]),
                         (True, "192.168.1.50", 9100))
        self.assertEqual(self.text_of(app, "rcurrent"), "Selected: Network printer · 192.168.1.50:9100")

    def test_a_refused_save_changes_nothing_and_says_why(self):
        app = self.open_screen({"settings.json": json.dumps({"locale": "en", "printerHost": "192.168.1.50"})})
        before = (app.config_dir / "settings.json").read_bytes()
        self.change(app, "rhost", "value", "printer.local", "input")
        self.page(app, "document.getElementById('rsave').click(); return true")
        self.wait_text(app, "rstatus", "Could not complete the action: Use the printer's local IPv4 address")
        self.assertEqual((app.config_dir / "settings.json").read_bytes(), before)
        self.assertEqual(self.text_of(app, "rcurrent"),
                         "Selected: Network printer · printer.local:9100 — not saved, press Save")

    def test_language_change_saves_and_redraws(self):
        cases = [("am", "hy", "Հավելվածի կարգավորումներ"), ("en", "en", "App settings")]
        for locale, lang, heading in cases:
            with self.subTest(locale=locale):
                app = self.open_screen()
                self.assertEqual(self.page(app, "return document.documentElement.lang"), "ru")
                self.change(app, "locale", "value", locale)
                harness.wait_until(lambda: self.page(app, "return document.documentElement.lang") == lang or None,
                                   10, f"the screen in {locale}")
                self.assertEqual(self.saved(app)["locale"], locale)
                self.assertEqual(self.page(app, "return document.querySelector('h1').textContent"), heading)
                # No Russian text is left behind, apart from the language's own name.
                leftover = self.page(app, """
                    const texts = [];
                    const walk = document.createTreeWalker(document.getElementById('app'), NodeFilter.SHOW_TEXT);
                    while (walk.nextNode()) {
                      const text = walk.currentNode.textContent.trim();
                      if (/[\u0400-\u04ff]/.test(text) && text !== 'Русский') texts.push(text);
                    }
                    return texts""")
                self.assertEqual(leftover, [])
                app.stop()
                if os.path.lexists(harness.SINGLE_INSTANCE_SOCKET):
                    os.unlink(harness.SINGLE_INSTANCE_SOCKET)

    def test_attempts_from_the_records_file(self):
        records = [{"at": 1796000000000, "key": "order-7:receipt", "label": "#7", "reason": "printed",
                    "detail": ""},
                   {"at": 1795990000000, "key": "order-6", "label": "", "reason": "failed",
                    "detail": "<b>Printer timed out</b>"}]
        app = self.open_screen({"settings.json": json.dumps({"locale": "en"}),
                                "auto-print-attempts.json": json.dumps(records)})
        items = harness.wait_until(lambda: self.page(app, """
            const items = [...document.querySelectorAll('#attempts li')];
            return items.length === 2 ? items.map(li => [li.className, li.textContent,
                                                         li.querySelectorAll('b').length]) : null"""),
                                   10, "two attempts")
        self.assertEqual(items[0][0], "")
        self.assertRegex(items[0][1], r"^\d\d/\d\d, \d\d:\d\d [AP]M #7 customer receipt: printed$")
        self.assertEqual(items[1][0], "bad")
        self.assertTrue(items[1][1].endswith("— kitchen ticket: printer error — <b>Printer timed out</b>"),
                        items[1][1])
        self.assertEqual(items[1][2], 0)

    def test_each_check_box_saves_on_a_click(self):
        app = self.open_screen({"settings.json": json.dumps({"locale": "en"})})
        for box, key, line in [("autostart", "autostart", "appStatus"), ("tray", "closeToTray", "appStatus"),
                               ("autoPrint", "autoPrint", "autoStatus"),
                               ("autoPrintReceipt", "autoPrintReceipt", "autoStatus")]:
            with self.subTest(box=box):
                before = self.saved(app).get(key, False)
                self.page(app, f"document.getElementById({json.dumps(line)}).textContent = '';"
                               f" document.getElementById({json.dumps(box)}).click(); return true")
                self.wait_text(app, line, "Settings saved")
                self.assertEqual(self.saved(app)[key], not before)
        # Both switches on with no printer chosen: nothing would print.
        self.assertFalse(self.page(app, "return document.getElementById('autoWarn').hidden"))

    def test_a_save_the_disk_refuses_keeps_the_file_and_shows_the_saved_tick(self):
        app = self.open_screen({"settings.json": json.dumps({"locale": "en"})})
        before = (app.config_dir / "settings.json").read_bytes()
        # A read-only folder refuses even this namespace's root.
        folder = str(app.config_dir)
        subprocess.run(["mount", "--bind", folder, folder], check=True, timeout=10)
        self.addCleanup(subprocess.run, ["umount", folder], timeout=10, stderr=subprocess.DEVNULL)
        subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True, timeout=10)
        self.page(app, "document.getElementById('tray').click(); return true")
        line = harness.wait_until(lambda: self.page(app, """
            const line = document.getElementById('appStatus');
            return line.textContent ? [line.textContent, line.classList.contains('error')] : null"""),
                                  10, "the save's outcome")
        self.assertRegex(line[0], r"^Could not complete the action: \S")
        self.assertTrue(line[1])
        self.assertEqual((app.config_dir / "settings.json").read_bytes(), before)
        # The box shows what is saved, not the tick that was refused.
        self.assertFalse(self.page(app, "return document.getElementById('tray').checked"))
        # A refused language change says so in the screen's language, with
        # the error, and keeps the screen's language.
        self.change(app, "locale", "value", "am")
        refusal = harness.wait_until(lambda: (text := self.text_of(app, "appStatus")).startswith("The language")
                                     and text, 10, "the refused language change")
        self.assertEqual(refusal, "The language was not changed: "
                         + line[0].removeprefix("Could not complete the action: "))
        self.assertEqual(self.page(app, "return document.documentElement.lang"), "en")
        # The saved settings stay the old ones: the next save stores the form.
        subprocess.run(["umount", folder], check=True, timeout=10)
        self.page(app, "document.getElementById('autostart').click(); return true")
        self.wait_text(app, "appStatus", "Settings saved")
        self.assertEqual((self.saved(app)["closeToTray"], self.saved(app)["autostart"]), (False, True))

    def test_attempts_of_earlier_automatic_jobs_newest_first(self):
        app = self.new_app(start=False)
        app.config_dir.mkdir(parents=True)
        (app.config_dir / "settings.json").write_text(json.dumps({"locale": "en"}))
        app.start()
        app.wait_page(START_PAGE)
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        for job_key, label in [("order-51", "Table 1"), ("order-52:receipt", "Table 2")]:
            outcome = app.eval("return await window.electronAPI.printReceipt('<p>Soup</p>',"
                               f" {{kind: 'kitchen', jobKey: {json.dumps(job_key)}, auto: true,"
                               f" label: {json.dumps(label)}}})")
            self.assertFalse(outcome["ok"], outcome)
        app.navigate(START_PAGE)
        app.wait_page(START_PAGE)
        app.invoke("open_settings", {})
        app.wait_page(SETTINGS_PAGE, label="settings")
        items = harness.wait_until(lambda: self.page(app, """
            const items = [...document.querySelectorAll('#attempts li')];
            return items.length === 2 ? items.map((li) => [li.className, li.querySelector('strong').textContent,
                                                           li.textContent]) : null"""), 10, "two attempts")
        self.assertEqual([(cls, label) for cls, label, _ in items], [("bad", "Table2"), ("bad", "Table1")])
        self.assertTrue(items[0][2].endswith(" Table2 customer receipt: turned off in the settings"), items[0][2])
        self.assertTrue(items[1][2].endswith(" Table1 kitchen ticket: turned off in the settings"), items[1][2])


if __name__ == "__main__":
    unittest.main(verbosity=2)
