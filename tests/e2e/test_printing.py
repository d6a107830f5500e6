"""Printing through the real bridge: the connection test of the local pages
against the fake network printer on a private address inside the test's own
network namespace, the CRM page's print status, and an automatic ticket
refused by its switch with the attempt it leaves."""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402

harness.enter_namespaces()

CRM_PAGE = "https://127.0.0.1:8443/"
PRINTER = "10.55.0.1"  # on lo of this run's own network namespace
FAKE_PRINTER = Path(__file__).resolve().parents[1] / "tools" / "fake_printer.py"


def setUpModule():
    harness.session()
    subprocess.run(["ip", "address", "add", f"{PRINTER}/32", "dev", "lo"], check=True, timeout=10)


class FakePrinter:
    """tests/tools/fake_printer.py serving on PRINTER:port, its report lines collected."""

    def __init__(self, port, mode="record"):
        self.out = tempfile.mkdtemp(prefix="fake-printer-")
        self.process = subprocess.Popen(
            [sys.executable, str(FAKE_PRINTER), "serve", "--listen", f"{PRINTER}:{port}", "--out", self.out,
             "--mode", mode],
            stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for(f"listening {PRINTER}:{port}")

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, line, timeout=10):
        with self.changed:
            if not self.changed.wait_for(lambda: line in self.lines, timeout):
                raise AssertionError(f"fake printer never reported {line!r}: {self.lines}")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class PrintingTest(harness.AppTestCase):
    def start_app(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        return app

    def test_connection_test_opens_one_connection_and_sends_nothing(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        refusing = FakePrinter(9101, mode="refuse")
        self.addCleanup(refusing.stop)
        app = self.start_app()
        cases = [
            ({"host": PRINTER, "port": 9100}, {"ok": True, "value": None}),
            ({"host": PRINTER, "port": 9101}, {"ok": False, "error": "Connection refused (os error 111)"}),
            ({"host": "printer.local", "port": 9100},
             {"ok": False, "error": "Use the printer's local IPv4 address"}),
            ({"host": "8.8.8.8", "port": 9100}, {"ok": False, "error": "Only a private network printer is allowed"}),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(app.invoke("test_printer", args), expected)
        printer.wait_for("closed 1 0")
        self.assertEqual([line for line in printer.lines if line.startswith("open ")], ["open 1"])

    def test_crm_page_sees_readiness_without_addresses(self):
        app = self.start_app()
        config = app.invoke("get_config")["value"]
        config.update(printerHost=PRINTER, printerWidthMm=58, copies=2)
        self.assertTrue(app.invoke("set_config", {"config": config})["ok"])
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        status = app.eval("return await window.electronAPI.printStatus()")
        # The member order is the unit tests' business: the control channel sorts keys.
        self.assertEqual(set(status), {"autoPrint", "autoPrintReceipt", "autoPrintSince", "receipt", "kitchen",
                                       "separateKitchen", "deviceId"})
        self.assertEqual(status["receipt"], {"ready": True, "widthMm": 58, "copies": 2})
        self.assertEqual(status["kitchen"], {"ready": True, "widthMm": 58, "copies": 2})
        self.assertFalse(status["separateKitchen"])
        self.assertRegex(status["deviceId"], r"^[0-9a-f]{32}$")
        self.assertNotIn(PRINTER, json.dumps(status))

    def test_automatic_ticket_with_its_switch_off_leaves_an_attempt(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app = self.start_app()
        config = app.invoke("get_config")["value"]
        config.update(printerHost=PRINTER, autoPrint=False, autoPrintReceipt=True)
        self.assertTrue(app.invoke("set_config", {"config": config})["ok"])
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        outcome = app.eval("return await window.electronAPI.printReceipt('<p>Soup</p>',"
                           " {kind: 'kitchen', jobKey: 'order-41', auto: true, label: 'Table 4'})")
        self.assertEqual(outcome, {"ok": False, "error": "Auto-print is off on this device"})
        app.navigate(START_PAGE)
        app.wait_page(START_PAGE)
        attempts = app.invoke("auto_print_attempts")["value"]
        self.assertEqual([(a["key"], a["label"], a["reason"], a["detail"]) for a in attempts],
                         [("order-41", "Table4", "off", "")])
        self.assertEqual(printer.lines, [f"listening {PRINTER}:9100"])
        self.assertIsNone(re.search(r"print (ok|failed)", app.log_path.read_text()))


if __name__ == "__main__":
    unittest.main()
