"""System printers in the real application: get_printers from a local page
lists the queues of a print service (a private cupsd in the test's own
namespaces) and marks the queue named in "last-printer" at start."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cups"))
import harness  # noqa: E402
import private_cups  # noqa: E402
from harness import START_PAGE  # noqa: E402

harness.enter_namespaces()

_service = None


def setUpModule():
    global _service
    harness.session()
    _service = private_cups.start_in_e2e_session()
    _service.add_standard_queues()


def tearDownModule():
    if _service:
        _service.stop()


class SystemPrinters(harness.AppTestCase):
    def start_app(self, last_printer):
        app = self.new_app(start=False, extra_env={"CUPS_SERVER": str(_service.socket)})
        app.config_dir.mkdir(parents=True)
        (app.config_dir / "last-printer").write_text(last_printer)
        app.start()
        app.wait_page(START_PAGE)
        return app

    def test_the_start_page_lists_the_queues_with_the_last_printer_marked(self):
        app = self.start_app("system:XP-80C\n")
        outcome = app.invoke("get_printers", {})
        self.assertTrue(outcome["ok"], outcome)
        printers = outcome["value"]
        self.assertEqual([(p["name"], p["isDefault"], p["class"], p["lastOk"]) for p in printers],
                         [("Office_Laser", False, "other", False),
                          ("Receipt_Printer", False, "virtual", False),
                          ("XP-80C", True, "receipt", True)])
        # The page receives each record compactly, its keys in this order.
        text = app.eval('return JSON.stringify((await window.__ZAVO_IPC__.invoke("get_printers", {}))[2]);')
        self.assertEqual(text, '{"name":"XP-80C","isDefault":true,"driver":"","port":"capture:'
                         f'{_service.root}/captured/xp","class":"receipt","lastOk":true}}')

    def test_a_network_last_printer_marks_no_queue(self):
        app = self.start_app("tcp:192.168.1.50:9100")
        outcome = app.invoke("get_printers", {})
        self.assertTrue(outcome["ok"], outcome)
        self.assertEqual([p["lastOk"] for p in outcome["value"]], [False, False, False])


if __name__ == "__main__":
    unittest.main()
