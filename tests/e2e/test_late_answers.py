"""Answers that come long after the call: print jobs of 12 to 16 s from the
CRM page, one after another, to a printer that never reads (each ends
"Printer timed out") and to one that reads slowly (each prints). Every call
gets its answer and the application keeps running; the engine's own script
context is dropped while a job is still going (after some 10 s idle), which
an answer that held on to it brought down."""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402
from test_printing import PRINTER, FakePrinter  # noqa: E402

harness.enter_namespaces()

CRM_PAGE = "https://127.0.0.1:8443/"
STALLED_PORT, SLOW_PORT = 9100, 9102
# Too tall for what the network holds for a printer that reads nothing.
STALLED_RECEIPT = '<div style="height:3000px;border-top:4px solid #000"></div>'
# 1,800 rows of 72 bytes: some 12 s at 10 KiB/s, within the 15 s a copy has.
SLOW_RECEIPT = '<div style="height:1796px;border-top:4px solid #000"></div>'
JOBS = 8
PAUSE = 2  # seconds between a job's answer and the next call


def setUpModule():
    harness.session()
    subprocess.run(["ip", "address", "add", f"{PRINTER}/32", "dev", "lo"], check=True, timeout=10)


class LateAnswersTest(harness.AppTestCase):
    def start_app(self):
        app = self.new_app(start=False)
        app.config_dir.mkdir(parents=True)
        config = {"printerHost": PRINTER, "printerPort": STALLED_PORT, "printerWidthMm": 80, "copies": 1,
                  "autoPrint": True, "autoPrintReceipt": True,
                  "kitchen": {"enabled": True, "printerHost": PRINTER, "printerPort": SLOW_PORT,
                              "printerWidthMm": 80, "copies": 1}}
        (app.config_dir / "settings.json").write_text(json.dumps(config))
        app.start()
        app.wait_page(START_PAGE)
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        return app

    def test_every_late_answer_arrives_and_the_app_keeps_running(self):
        stalled = FakePrinter(STALLED_PORT, mode="stall")
        self.addCleanup(stalled.stop)
        slow = FakePrinter(SLOW_PORT, mode="slow")
        self.addCleanup(slow.stop)
        app = self.start_app()
        expected = {"receipt": {"ok": False, "error": "Printer timed out"},
                    "kitchen": {"ok": True, "skipped": False}}
        for job in range(JOBS):
            kind = "receipt" if job % 2 == 0 else "kitchen"
            html = STALLED_RECEIPT if kind == "receipt" else SLOW_RECEIPT
            with self.subTest(job=job, kind=kind):
                started = time.monotonic()
                outcome = app.eval(f"return await window.electronAPI.printReceipt({json.dumps(html)}, "
                                   f"{json.dumps({'kind': kind})})", timeout=40)
                took = time.monotonic() - started
                self.assertTrue(app.running(), app.stderr_text()[-3000:])
                self.assertEqual(outcome, expected[kind])
                self.assertGreaterEqual(took, 12, "a job this short does not outlive the engine's context")
                self.assertLess(took, 17)
            time.sleep(PAUSE)
        self.assertTrue(app.running(), app.stderr_text()[-3000:])
        # The slow printer got every kitchen ticket whole.
        sizes = [int(line.split()[2]) for line in slow.lines if line.startswith("closed ")]
        self.assertEqual(len(sizes), JOBS // 2)
        self.assertEqual(len(set(sizes)), 1, sizes)
        self.assertEqual(app.eval("return await window.electronAPI.getAppVersion()"), harness.VERSION)


if __name__ == "__main__":
    unittest.main(verbosity=2)
