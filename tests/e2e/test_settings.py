"""Settings and print records through the real bridge: get_config and
set_config from the local pages, what a refused set_config leaves alone,
launch at login, the language passed to the CRM page, and damaged records
files at start."""

import json
import os
import re
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402

harness.enter_namespaces()

CRM_PAGE = "https://127.0.0.1:8443/"
SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"

# Keys in file order, with the defaults.
KITCHEN_DEFAULTS = {"enabled": False, "printerHost": "", "printerPort": 9100, "printerWidthMm": 80,
                    "printerName": "", "printerRaw": False, "copies": 1}
DEFAULTS = {"printerHost": "", "printerPort": 9100, "printerWidthMm": 80, "printerName": "",
            "printerRaw": False, "copies": 1, "kitchen": KITCHEN_DEFAULTS, "autoPrint": False,
            "autoPrintReceipt": False, "autoPrintSince": 0, "locale": "ru", "autostart": False,
            "closeToTray": False}


def settings(**changes):
    config = json.loads(json.dumps(DEFAULTS))
    config.update(changes)
    return config


def file_form(config):
    """The file form: keys in field order, two-space indent, no final newline."""
    ordered = {key: config[key] for key in DEFAULTS}
    ordered["kitchen"] = {key: config["kitchen"][key] for key in KITCHEN_DEFAULTS}
    return json.dumps(ordered, indent=2, ensure_ascii=False)


def setUpModule():
    harness.session()


class SettingsTestCase(harness.AppTestCase):
    def start_app(self, files=None):
        """Starts an app whose configuration directory holds `files` (name -> bytes)."""
        app = self.new_app(start=False)
        if files:
            app.config_dir.mkdir(parents=True)
            for name, content in files.items():
                (app.config_dir / name).write_bytes(content)
        app.start()
        app.wait_page(START_PAGE)
        return app

    def restart(self, previous):
        """Quits `previous` and starts a new app on its configuration directory."""
        self.assertEqual(previous.quit(), 0)
        app = self.new_app(start=False, extra_env={"XDG_CONFIG_HOME": str(previous.config_home)})
        app.config_home = previous.config_home
        app.start()
        app.wait_page(START_PAGE)
        return app

    def open_settings_window(self, app, caller="main"):
        self.assertEqual(app.invoke("open_settings", {}, label=caller), {"ok": True, "value": None})
        app.wait_page(SETTINGS_PAGE, label="settings")

    def call(self, app, command, args=None, label="main"):
        outcome = app.invoke(command, args or {}, label=label)
        self.assertTrue(outcome["ok"], outcome)
        return outcome["value"]

    @staticmethod
    def autostart_entry(app):
        return app.config_home / "autostart" / "ZAVO CRM.desktop"

    @staticmethod
    def backups(app):
        return sorted(p.name for p in app.config_dir.glob("settings.before-*"))


class ConfigCommandsTest(SettingsTestCase):
    def test_fresh_start_reads_defaults_and_creates_only_the_device_id(self):
        app = self.start_app()
        self.assertEqual(self.call(app, "get_config"), DEFAULTS)
        device_id = (app.config_dir / "device-id").read_bytes()
        self.assertRegex(device_id.decode(), r"^[0-9a-f]{32}$")
        for name in ["settings.json", "print-journal.json", "auto-print-attempts.json"]:
            self.assertFalse((app.config_dir / name).exists(), name)
        self.assertEqual(self.backups(app), [])

    def test_set_config_saves_and_get_config_reads_it_back(self):
        app = self.start_app()
        sent = settings(printerName="Кухня «1»", copies=2, autoPrint=True, autoPrintSince=5,
                        closeToTray=True, kitchen=dict(KITCHEN_DEFAULTS, enabled=True,
                                                       printerHost="192.168.1.50"))
        before = int(time.time() * 1000)
        stored = self.call(app, "set_config", {"config": sent})
        after = int(time.time() * 1000)
        # The device stamps when auto-printing was switched on, not the page.
        self.assertTrue(before - 1000 <= stored["autoPrintSince"] <= after + 1000, stored)
        self.assertEqual(stored, dict(sent, autoPrintSince=stored["autoPrintSince"]))
        self.assertEqual(self.call(app, "get_config"), stored)
        self.assertEqual((app.config_dir / "settings.json").read_text(encoding="utf-8"), file_form(stored))
        self.assertFalse((app.config_dir / "settings.tmp").exists())

        # A saved file loads unchanged at the next start: no backup.
        again = self.restart(app)
        self.assertEqual(self.call(again, "get_config"), stored)
        self.assertEqual(self.backups(again), [])

    def test_refused_set_config_leaves_file_memory_and_launch_at_login_alone(self):
        app = self.start_app()
        current = self.call(app, "set_config", {"config": settings(printerName="Bar")})
        file_before = (app.config_dir / "settings.json").read_bytes()
        entry = self.autostart_entry(app)
        args_error = "invalid args `config` for command `set_config`: unknown field `theme`, expected one of "
        refused = [
            (settings(printerHost="printer.local"), "Use the printer's local IPv4 address"),
            (settings(printerHost="192.168.1.50", printerName="Bar"), "Choose one printer mode"),
            (settings(printerHost="8.8.8.8"), "Only a private network printer is allowed"),
            (settings(copies=4), "Invalid settings"),
            (settings(kitchen=dict(KITCHEN_DEFAULTS, copies=0)), "Invalid settings"),
            (settings(printerPort=70000), "invalid args `config` for command `set_config`: "
                                          "invalid value: integer `70000`, expected u16"),
            (dict(settings(), theme="dark"), args_error),
        ]
        for config, error in refused:
            with self.subTest(error=error):
                config.update(autostart=True, locale="en")
                outcome = app.invoke("set_config", {"config": config})
                self.assertFalse(outcome["ok"], outcome)
                self.assertTrue(outcome["error"].startswith(error), outcome["error"])
                self.assertEqual((app.config_dir / "settings.json").read_bytes(), file_before)
                self.assertEqual(self.call(app, "get_config"), current)
                self.assertFalse(entry.exists())
        # The other way round: launch at login on, a refused call switching it off.
        self.call(app, "set_config", {"config": settings(autostart=True)})
        self.assertTrue(entry.exists())
        outcome = app.invoke("set_config", {"config": settings(copies=0)})
        self.assertEqual(outcome, {"ok": False, "error": "Invalid settings"})
        self.assertTrue(entry.exists())

    def test_launch_at_login_follows_autostart(self):
        app = self.start_app()
        entry = self.autostart_entry(app)
        self.call(app, "set_config", {"config": settings(autostart=True)})
        text = entry.read_text()
        self.assertIn("[Desktop Entry]\n", text)
        exec_line = re.search(r"^Exec=(.*)$", text, re.MULTILINE).group(1)
        self.assertEqual(exec_line, f'"{os.path.realpath(app.binary)}"')
        # Removed outside the application while the setting stays on: made again.
        entry.unlink()
        self.call(app, "set_config", {"config": settings(autostart=True, copies=2)})
        self.assertTrue(entry.exists())
        self.call(app, "set_config", {"config": settings(autostart=False)})
        self.assertFalse(entry.exists())

    def test_close_to_tray_from_the_saved_settings(self):
        app = self.start_app({"settings.json": file_form(settings(closeToTray=True)).encode()})
        display = self.session.desktop.display
        [wid] = harness.wait_until(lambda: harness.x11.find_windows(display, "ZAVO CRM"), 10, "main")
        harness.x11.request_close(display, wid)
        harness.wait_until(lambda: not app.window("main")["visible"], 10, "main hidden")
        self.assertTrue(app.running())
        # Switched off through set_config, closing ends the application. A
        # second launch brings the hidden window back first.
        self.call(app, "set_config", {"config": settings(closeToTray=False)})
        self.assertEqual(app.launch_again().returncode, 0)
        harness.wait_until(lambda: app.window("main")["visible"], 10, "main shown again")
        harness.x11.request_close(display, wid)
        self.assertEqual(app.wait_exit(15), 0)

    def test_crm_page_cannot_read_or_change_settings(self):
        app = self.start_app()
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        for command, args in [("get_config", {}), ("set_config", {"config": settings(locale="en")})]:
            with self.subTest(command=command):
                outcome = app.invoke(command, args)
                self.assertFalse(outcome["ok"], outcome)
        self.assertFalse((app.config_dir / "settings.json").exists())


class CrmLanguageTest(SettingsTestCase):
    def test_new_language_reaches_the_crm_page_as_a_storage_event(self):
        app = self.start_app()
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        app.eval("window.__storage = [];"
                 " addEventListener('storage', e => __storage.push([e.key, e.newValue])); return true")
        # The user opens the settings from the CRM page and picks English there.
        self.open_settings_window(app)
        current = self.call(app, "get_config", label="settings")
        self.call(app, "set_config", {"config": dict(current, locale="en")}, label="settings")
        events = harness.wait_until(lambda: app.eval("return __storage"), 10,
                                    "the storage event in the CRM page")
        self.assertEqual(events, [["crm-locale", "en"]])
        self.assertEqual(app.eval("return localStorage.getItem('crm-locale')"), "en")

        # The same language again runs no script.
        self.call(app, "set_config", {"config": dict(current, locale="en", copies=2)}, label="settings")
        time.sleep(0.5)
        self.assertEqual(app.eval("return __storage"), [["crm-locale", "en"]])
        self.assertEqual(app.windows()[0]["url"], CRM_PAGE)


class DamagedFilesTest(SettingsTestCase):
    def test_damaged_files_load_empty_and_stay_until_replaced(self):
        damaged = {
            "settings.json": b"\xef\xbb\xbf{\"locale\": \"en\"}",
            "print-journal.json": b"{\"order-1\": 1.5}",
            "auto-print-attempts.json": b"[{\"at\": 1, \"key\": \"a\"}]",
        }
        app = self.start_app(damaged)
        self.assertEqual(self.call(app, "get_config"), DEFAULTS)
        [backup] = self.backups(app)
        self.assertRegex(backup, r"^settings\.before-\d+\.json$")
        self.assertEqual((app.config_dir / backup).read_bytes(), damaged["settings.json"])
        self.assertEqual(self.call(app, "auto_print_attempts"), [])
        for name, content in damaged.items():
            self.assertEqual((app.config_dir / name).read_bytes(), content, name)

        # The next record replaces the attempts file; the journal waits for its own.
        self.assertIsNone(self.call(app, "auto_print_note",
                                    {"note": {"key": "order-9", "reason": "taken",
                                              "label": "Стол 5 #12", "detail": "device\nB"}}))
        records = json.loads((app.config_dir / "auto-print-attempts.json").read_text())
        self.assertEqual([(r["key"], r["label"], r["reason"], r["detail"]) for r in records],
                         [("order-9", "5#12", "taken", "device B")])
        self.assertEqual(self.call(app, "auto_print_attempts"), records)
        self.assertEqual((app.config_dir / "print-journal.json").read_bytes(),
                         damaged["print-journal.json"])

        # Later starts find the identical backup and write no second one.
        again = self.restart(app)
        self.assertEqual(self.backups(again), [backup])
        self.assertEqual(self.call(again, "auto_print_attempts"), records)

    def start_with_outside_files(self, make):
        """Starts an app whose configuration directory holds what `make` puts there."""
        app = self.new_app(start=False)
        app.config_dir.mkdir(parents=True)
        make(app.config_dir)
        app.start()
        app.wait_page(START_PAGE)
        return app

    @staticmethod
    def not_read_warnings(app):
        return sorted(re.findall(r"\[WARN\]\[zavo_platform::file\] .*/([^/]+) not read: (.*)",
                                 app.log_path.read_text()))

    def test_fifos_and_devices_in_place_of_the_records_do_not_stop_start_up(self):
        fifos = ["settings.json", "auto-print-attempts.json", "device-id", "last-printer"]

        def make(config_dir):
            for name in fifos:
                os.mkfifo(config_dir / name)
            (config_dir / "print-journal.json").symlink_to("/dev/zero")

        app = self.start_with_outside_files(make)
        self.assertEqual(self.call(app, "get_config"), DEFAULTS)
        self.assertEqual(self.call(app, "auto_print_attempts"), [])
        self.assertEqual(self.not_read_warnings(app),
                         sorted((name, "not a regular file") for name in fifos + ["print-journal.json"]))
        self.assertEqual(self.backups(app), [])
        # A save replaces the FIFO with the settings file.
        stored = self.call(app, "set_config", {"config": settings(printerName="Bar")})
        self.assertEqual((app.config_dir / "settings.json").read_text(encoding="utf-8"), file_form(stored))

    def test_backup_names_that_are_not_files_are_skipped(self):
        def make(config_dir):
            (config_dir / "settings.json").write_bytes(b"{")
            (config_dir / "settings.before-1.json").symlink_to("/dev/zero")
            os.mkfifo(config_dir / "settings.before-2.json")

        app = self.start_with_outside_files(make)
        self.assertEqual(self.call(app, "get_config"), DEFAULTS)
        [new] = [name for name in self.backups(app) if name not in ("settings.before-1.json",
                                                                    "settings.before-2.json")]
        self.assertEqual((app.config_dir / new).read_bytes(), b"{")
        self.assertEqual(self.not_read_warnings(app), [("settings.before-1.json", "not a regular file"),
                                                       ("settings.before-2.json", "not a regular file")])

    def test_notes_from_the_crm_page_reach_the_settings_list(self):
        app = self.start_app()
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        note = {"key": "order-7", "reason": "awaiting_payment", "label": "#7 VIP"}
        self.assertIsNone(self.call(app, "auto_print_note", {"note": note}))
        self.assertIsNone(self.call(app, "auto_print_note", {"note": dict(note, label="other")}))
        self.assertEqual(app.invoke("auto_print_note", {"note": dict(note, reason="printed")}),
                         {"ok": False, "error": "Invalid reason"})
        self.open_settings_window(app)
        listed = self.call(app, "auto_print_attempts", label="settings")
        self.assertEqual([(r["key"], r["label"], r["reason"]) for r in listed],
                         [("order-7", "#7VIP", "awaiting_payment")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
