"""The settings screen in the real settings window, saving through the real
set_config: what the controls write to "settings.json", what a refused save
leaves alone, the language rebuild and the attempts list."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402

harness.enter_namespaces()

SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"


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
        self.wait_text(app, "status", "Settings saved")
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
        app = self.open_screen()
        self.assertEqual(self.page(app, "return document.documentElement.lang"), "ru")
        self.change(app, "locale", "value", "am")
        harness.wait_until(lambda: self.page(app, "return document.documentElement.lang") == "hy" or None, 10,
                           "the Armenian screen")
        self.assertEqual(self.saved(app)["locale"], "am")
        self.assertEqual(self.page(app, "return document.querySelector('h1').textContent"),
                         "Հավելվածի կարգավորումներ")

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
