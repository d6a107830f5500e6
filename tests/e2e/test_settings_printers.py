"""The printer blocks of the settings window as a user drives them: clicks
and typing in the page's DOM, with a fake ESC/POS network printer on a
private address of this run's own network namespace and a private cupsd
whose queues capture what they are sent. Nothing here calls a command
directly except to read the state the clicks left behind."""

import json
import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cups"))
import harness  # noqa: E402
import private_cups  # noqa: E402
from harness import START_PAGE  # noqa: E402
from test_printing import FakePrinter, PRINTER  # noqa: E402

harness.enter_namespaces()

SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"
FAKE_PRINTER = Path(__file__).resolve().parents[1] / "tools" / "fake_printer.py"
GS_V_0 = b"\x1dv0"

_cups = None


def setUpModule():
    global _cups
    harness.session()
    subprocess.run(["ip", "address", "add", f"{PRINTER}/32", "dev", "lo"], check=True, timeout=10)
    _cups = private_cups.start_in_e2e_session()
    _cups.add_standard_queues()


def tearDownModule():
    if _cups:
        _cups.stop()


class SettingsPage:
    """The settings window of one app, driven through its DOM."""

    def __init__(self, app):
        self.app = app

    def run(self, script, timeout=10):
        return self.app.eval(script, label="settings", timeout=timeout)

    def click(self, selector):
        self.run(f"document.querySelector({json.dumps(selector)}).click(); return true")

    def type(self, element_id, text):
        self.run(f"const node = document.getElementById({json.dumps(element_id)}); node.focus();"
                 f" node.value = {json.dumps(text)}; node.dispatchEvent(new Event('input', {{bubbles: true}}));"
                 " return true")

    def text(self, element_id):
        return self.run(f"return document.getElementById({json.dumps(element_id)}).textContent")

    def wait_text(self, element_id, expected, timeout=15):
        seen = []

        def reads():
            seen[:] = [self.text(element_id)]
            return seen[0] == expected or None
        try:
            harness.wait_until(reads, timeout, f"{element_id} reading {expected!r}")
        except AssertionError:
            raise AssertionError(f"{element_id} reads {seen[0]!r}, not {expected!r}") from None

    def press(self, button_id, status_id, expected, timeout=30):
        """Clicks a button whose action reports in a status line, and waits
        for the report; the line is emptied first so an earlier report
        cannot pass for this one."""
        self.run(f"document.getElementById({json.dumps(status_id)}).textContent = '';"
                 f" document.getElementById({json.dumps(button_id)}).click(); return true")
        self.wait_text(status_id, expected, timeout)

    def hidden(self, element_id):
        return self.run(f"return document.getElementById({json.dumps(element_id)}).hidden")


class PrinterBlockTest(harness.AppTestCase):
    def open_screen(self, settings=None):
        app = self.new_app(start=False, extra_env={"CUPS_SERVER": str(_cups.socket)})
        app.config_dir.mkdir(parents=True)
        (app.config_dir / "settings.json").write_text(json.dumps({"locale": "en", **(settings or {})}))
        app.start()
        app.wait_page(START_PAGE)
        app.invoke("open_settings", {})
        app.wait_page(SETTINGS_PAGE, label="settings")
        page = SettingsPage(app)
        harness.wait_until(lambda: page.run("return !!document.getElementById('rcurrent')"), 10,
                           "the settings screen")
        return app, page

    @staticmethod
    def saved(app):
        return json.loads((app.config_dir / "settings.json").read_text(encoding="utf-8"))

    def find_printers(self, page):
        page.click("#rscan")
        page.wait_text("rscanStatus", "Printers found: 4. Networks checked: 10.55.0.*.", timeout=60)
        return page.run("""return [...document.querySelectorAll('#rfound > *')].map((node) =>
            node.classList.contains('group-title') ? 'title ' + node.textContent
            : node.classList.contains('fold') ? 'fold ' + node.textContent
            : [...node.querySelectorAll('.card')].map((card) => card.querySelector('.card-title').textContent
                + (card.classList.contains('recommended') ? ' *' : '')).join(', '))""")

    def captured(self, queue):
        folder = _cups.root / "captured" / queue
        return harness.wait_until(lambda: sorted(folder.glob("job-*")) or None, 30, f"a job in {folder}")

    def test_find_choose_save_test_and_print_on_both_kinds_of_printer(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app, page = self.open_screen()
        # The network printer comes first among those recommended for
        # receipts; the virtual queue waits behind the folding button.
        self.assertEqual(self.find_printers(page), [
            "title Recommended for receipts", f"{PRINTER}:9100 *, XP-80C *",
            "title Other printers", "Office_Laser",
            "fold Show all (1 more: PDF, XPS, fax and others)", "Receipt_Printer"])
        self.assertTrue(page.run("return document.querySelector('#rfound .fold + .group').hidden"))

        page.click(f"#rfound .card[data-host='{PRINTER}']")
        self.assertEqual(page.text("rcurrent"),
                         f"Selected: Network printer · {PRINTER}:9100 — not saved, press Save")
        page.press("rsave", "rstatus", "Settings saved")
        self.assertEqual(page.text("rcurrent"), f"Selected: Network printer · {PRINTER}:9100")
        self.assertEqual((self.saved(app)["printerHost"], self.saved(app)["printerName"]), (PRINTER, ""))
        page.press("rtest", "rtestStatus", "Test completed successfully")
        page.press("rprint", "rstatus", "Test completed successfully")
        # The scan's probe and the connection test send nothing; the test
        # receipt is the one connection that carries bytes.
        def sent():
            closed = [line.split() for line in printer.lines if line.startswith("closed ")]
            return [number for _, number, size in closed if size != "0"] or None
        receipts = harness.wait_until(sent, 30, "the test receipt")
        self.assertEqual(len(receipts), 1, printer.lines)
        stream = Path(printer.out) / f"conn-{receipts[0]}.bin"
        picture = harness.artifacts_dir() / f"{self.id()}-network-receipt.png"
        picture.parent.mkdir(parents=True, exist_ok=True)
        decoded = subprocess.run([sys.executable, str(FAKE_PRINTER), "decode", str(stream), str(picture)],
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(decoded.returncode, 0, f"{decoded.stderr}; stream starts {stream.read_bytes()[:40]}"
                         f" ends {stream.read_bytes()[-40:]}; {printer.lines}")

        # The system queue, sent raw: the queue's backend receives the
        # ESC/POS stream itself, not a page rendered by a driver.
        page.click("#rfound .card[data-name='XP-80C']")
        self.assertEqual(page.run("return [document.getElementById('rmode').value,"
                                  " document.getElementById('rraw').checked,"
                                  " document.getElementById('rprinters').value]"), ["system", True, "XP-80C"])
        page.press("rsave", "rstatus", "Settings saved")
        self.assertEqual(page.text("rcurrent"), "Selected: USB or system printer · XP-80C · ESC/POS")
        saved = self.saved(app)
        self.assertEqual((saved["printerHost"], saved["printerName"], saved["printerRaw"]), ("", "XP-80C", True))
        page.press("rprint", "rstatus", "Test completed successfully")
        jobs = self.captured("xp")
        data = jobs[-1].read_bytes()
        self.assertTrue(data.startswith(b"\x1b@"), data[:16])
        self.assertIn(GS_V_0, data)

    def test_the_auto_print_offer_after_a_test_print(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app, page = self.open_screen({"printerHost": PRINTER})
        page.press("rprint", "rstatus", "Test completed successfully")
        self.assertFalse(page.hidden("roffer"))
        self.assertIn(f"on {PRINTER}:9100 by itself, copies: 1.", page.text("roffer"))
        page.click("#rofferLater")
        self.assertTrue(page.hidden("roffer"))

        # "Not now" holds for this printer after the page is loaded again...
        page.run("window.__before = true; location.reload(); return true")
        harness.wait_until(lambda: page.run("return !window.__before && !!document.getElementById('rprint')"),
                           15, "the reloaded settings screen")
        page.press("rprint", "rstatus", "Test completed successfully")
        self.assertTrue(page.hidden("roffer"))
        self.assertFalse(self.saved(app).get("autoPrint", False))

        # ...but not for another one: the system queue is offered, and
        # "Turn on" saves both switches.
        page.click("#rmodeSystem")
        page.run("const choice = document.getElementById('rprinters'); choice.value = 'XP-80C';"
                 " choice.dispatchEvent(new Event('change', {bubbles: true})); return true")
        page.press("rprint", "rstatus", "Test completed successfully")
        self.assertFalse(page.hidden("roffer"))
        self.assertIn("on XP-80C by itself", page.text("roffer"))
        page.press("rofferOn", "rstatus", "Auto-print is on")
        self.assertTrue(page.hidden("roffer"))
        saved = self.saved(app)
        self.assertEqual((saved["autoPrint"], saved["autoPrintReceipt"], saved["printerName"]),
                         (True, True, "XP-80C"))
        self.assertEqual(page.run("return [autoPrint.checked, autoPrintReceipt.checked]"), [True, True])
        # With both switches on there is nothing left to offer.
        page.press("rprint", "rstatus", "Test completed successfully")
        self.assertTrue(page.hidden("roffer"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
