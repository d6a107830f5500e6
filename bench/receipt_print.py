#!/usr/bin/python3
"""A receipt from the CRM page to paper, in the test variant on a private
display, printing to tools/fake_printer.py on a private address of the run's
own network namespace. Reports the median, lowest and highest of RUNS of:
- print: from the page's printReceipt call (the control request that makes
  it leaves this process) to the fake printer reading the stream's last byte,
  for the typical 40-row receipt with a logo of bench/receipt_render.py, with
  no job key, one copy, 80 mm paper, in one warm application;
- render, warm: the same receipt rendered alone in that application (the
  render step of the job, started through the control socket);
and the budget: the warm render's median, plus the network pacing (10 ms
after each 4,096 bytes of the stream, the last chunk included), plus 50 ms.

    bench/receipt_print.py [--runs N] [--binary build-e2e/zavo-crm]
"""

import argparse
import json
import math
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
from receipt_render import RECEIPT, render, row, started_app, stop  # noqa: E402

FAKE_PRINTER = Path(__file__).resolve().parents[1] / "tests" / "tools" / "fake_printer.py"
PRINTER, PORT = "10.55.0.1", 9100  # on lo of the run's own network namespace
CRM_PAGE = "https://127.0.0.1:8443/"
CHUNK, PAUSE_MS, SLACK_MS = 4096, 10, 50


class Printer:
    """The fake printer; closed[n] is (time.monotonic(), bytes) when connection n ended."""

    def __init__(self, out):
        self.out = out
        self.process = subprocess.Popen(
            [sys.executable, str(FAKE_PRINTER), "serve", "--listen", f"{PRINTER}:{PORT}", "--out", out],
            stdout=subprocess.PIPE, text=True)
        self.closed = {}
        self.changed = threading.Condition()
        if self.process.stdout.readline().strip() != f"listening {PRINTER}:{PORT}":
            raise RuntimeError("the fake printer did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            if words[0] == "closed":
                with self.changed:
                    self.closed[int(words[1])] = (time.monotonic(), int(words[2]))
                    self.changed.notify_all()

    def wait_closed(self, number, timeout=60):
        with self.changed:
            if not self.changed.wait_for(lambda: number in self.closed, timeout):
                raise RuntimeError(f"connection {number} never ended")
            return self.closed[number]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def print_once(app, printer, number):
    """ms from the call to the printer's last byte, and the stream's size."""
    script = f"return await window.electronAPI.printReceipt({json.dumps(RECEIPT)}, null)"
    started = time.monotonic()
    outcome = app.eval(script, timeout=60)
    if outcome != {"ok": True, "skipped": False}:
        raise RuntimeError(f"print failed: {outcome}")
    ended, size = printer.wait_closed(number)
    return (ended - started) * 1000, size


def app_printing_from_crm(session):
    """The test variant on the CRM page, printing receipts to a fake printer
    on an address of the run's own loopback; returns (app, printer)."""
    subprocess.run(["ip", "address", "add", f"{PRINTER}/32", "dev", "lo"], check=True, timeout=10)
    printer = Printer(tempfile.mkdtemp(prefix="bench-printer-"))
    app = started_app(session)
    try:
        config = app.invoke("get_config")["value"]
        config.update(printerHost=PRINTER, printerPort=PORT, printerWidthMm=80, copies=1)
        if not app.invoke("set_config", {"config": config})["ok"]:
            raise RuntimeError("settings refused")
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE, timeout=60)
    except BaseException:
        stop(app)
        printer.stop()
        raise
    return app, printer


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--binary", help="test variant (default build-e2e/zavo-crm)")
    args = parser.parse_args()
    harness.enter_namespaces(args.binary)
    app, printer = app_printing_from_crm(harness.session())
    results, sizes = {}, set()
    try:
        print_once(app, printer, 1)  # the first render of the run warms the receipt view
        for run in range(args.runs):
            ms, size = print_once(app, printer, run + 2)
            results.setdefault("print: printReceipt to the last byte", []).append(ms)
            sizes.add(size)
        for _ in range(args.runs):
            results.setdefault("render, warm", []).append(render(app, RECEIPT))
    finally:
        stop(app)
        printer.stop()
    (size,) = sizes
    pacing = math.ceil(size / CHUNK) * PAUSE_MS
    render_ms = statistics.median(results["render, warm"])
    print(f"{'':<44} {'median':>9} {'min':>9} {'max':>9}")
    for name, values in results.items():
        print(row(name, values, "ms"))
    print(f"stream: {size} bytes; pacing {pacing} ms ({math.ceil(size / CHUNK)} chunks of at most {CHUNK} bytes)")
    budget = render_ms + pacing + SLACK_MS
    print(f"budget: warm render {render_ms:.1f} + pacing {pacing} + {SLACK_MS} = {budget:.1f} ms")


if __name__ == "__main__":
    main()
