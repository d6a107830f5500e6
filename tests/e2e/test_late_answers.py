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
PAUSE = 4  # seconds between a job's answer and the next call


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
        # The page prints on its own, as the CRM does, with nothing else
        # asked of the application while a job runs: the engine's context
        # then goes idle long enough to be dropped.
        app.eval("""
            window.outcomes = [];
            (async () => {
              for (let job = 0; job < %d; job++) {
                const kind = job %% 2 === 0 ? 'receipt' : 'kitchen';
                const html = kind === 'receipt' ? %s : %s;
                const started = performance.now();
                const outcome = await window.electronAPI.printReceipt(html, { kind });
                window.outcomes.push({ kind, outcome, seconds: (performance.now() - started) / 1000 });
                await new Promise((resolve) => setTimeout(resolve, %d));
              }
            })();
            return true;""" % (JOBS, json.dumps(STALLED_RECEIPT), json.dumps(SLOW_RECEIPT), PAUSE * 1000))
        outcomes = []
        deadline = time.monotonic() + JOBS * 25
        while len(outcomes) < JOBS and time.monotonic() < deadline:
            time.sleep(15)
            self.assertTrue(app.running(), f"the app ended after {len(outcomes)} jobs: {app.stderr_text()[-3000:]}")
            outcomes = app.eval("return window.outcomes", timeout=20)
        expected = {"receipt": {"ok": False, "error": "Printer timed out"},
                    "kitchen": {"ok": True, "skipped": False}}
        self.assertEqual([(o["kind"], o["outcome"]) for o in outcomes],
                         [(kind, expected[kind]) for kind in ["receipt", "kitchen"] * (JOBS // 2)])
        for outcome in outcomes:
            # Shorter jobs end before the engine drops its idle context.
            self.assertGreaterEqual(outcome["seconds"], 12, outcome)
            self.assertLess(outcome["seconds"], 17, outcome)
        # The slow printer got every kitchen ticket whole.
        sizes = [int(line.split()[2]) for line in slow.lines if line.startswith("closed ")]
        self.assertEqual(len(sizes), JOBS // 2)
        self.assertEqual(len(set(sizes)), 1, sizes)
        self.assertEqual(app.eval("return await window.electronAPI.getAppVersion()"), harness.VERSION)


if __name__ == "__main__":
    unittest.main(verbosity=2)
