#!/usr/bin/python3
"""A page flooding the command bridge with large calls, and what the rest of
the application sees meanwhile.

Starts the test variant on a private display, as the end-to-end tests do,
with a fake network printer in the run's own network namespace, and reports:
- burst: 30 calls of 20 MB at once from the CRM page: the main loop's
  longest stall, the growth of the application's peak memory, how the calls
  were answered and how long the page waited for all answers;
- flood: the CRM page keeping 3 such calls in flight for SECONDS: the share
  of the time the main loop spent in stalls over 50 ms, its longest stall,
  small calls from the settings window, and receipts printed from the
  settings window before and during the flood;
- listeners: 200,000 listen calls from one page: the growth of the
  application's memory.
The main loop's stalls are measured by pinging the control socket, which the
main loop serves, every millisecond.

    bench/bridge_flood.py [--seconds 60] [--binary build-e2e/zavo-crm]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
from loop_probe import LoopProbe, peak_resident_bytes, resident_bytes  # noqa: E402
from test_printing import PRINTER, FakePrinter  # noqa: E402

CRM_PAGE = "https://127.0.0.1:8443/"
SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"
MIB = 1 << 20
RECEIPT = "<p>Заказ № 42 / Order 42</p>"


def burst(app, probe):
    before = peak_resident_bytes(app.proc.pid)
    start = time.monotonic()
    answers = app.eval("""
        const invoke = window.__ZAVO_IPC__.invoke;
        const html = 'x'.repeat(20e6);
        return await Promise.all(Array.from({ length: 30 }, () => invoke('print_receipt', { html })
          .then((ok) => 'ok', (err) => err)));""", timeout=300)
    end = time.monotonic()
    counts = {text: answers.count(text) for text in set(answers)}
    print(f"burst: main loop longest stall {probe.longest(start, end) * 1000:.0f} ms,"
          f" peak memory +{(peak_resident_bytes(app.proc.pid) - before) / MIB:.0f} MiB,"
          f" all answered after {(end - start) * 1000:.0f} ms, answers {counts}")


def print_receipt(app):
    asked = time.monotonic()
    answer = app.invoke("print_receipt", {"html": RECEIPT}, label="settings", timeout=60)
    if answer != {"ok": True, "value": {"skipped": False}}:
        raise AssertionError(f"receipt: {answer}")
    return time.monotonic() - asked


def flood(app, probe, seconds):
    quiet = print_receipt(app)
    app.eval("""
        const invoke = window.__ZAVO_IPC__.invoke;
        const html = 'x'.repeat(20e6);
        const until = performance.now() + %d;
        window.flood = { sent: 0 };
        const keep = async () => {
          while (performance.now() < until) {
            window.flood.sent += 1;
            await invoke('print_receipt', { html }).catch(() => {});
          }
        };
        window.flood.done = Promise.all([keep(), keep(), keep()]);
        return true;""" % (seconds * 1000))
    start = time.monotonic()
    small, receipts = [], []
    while time.monotonic() - start < seconds - 1:
        asked = time.monotonic()
        app.invoke("get_app_version", label="settings", timeout=60)
        small.append(time.monotonic() - asked)
        if len(small) % 20 == 0:
            receipts.append(print_receipt(app))
        time.sleep(0.05)
    end = time.monotonic()
    sent = app.eval("await window.flood.done; return window.flood.sent", timeout=120)
    trips = probe.round_trips(start, end)
    print(f"flood ({seconds} s, {sent} calls of 20 MB): main loop stalled (> 50 ms)"
          f" {probe.stalled_fraction(0.05, start, end):.0%} of the time, ping median"
          f" {statistics.median(trips) * 1000:.1f} ms, longest {max(trips) * 1000:.0f} ms;"
          f" small call from another window median {statistics.median(small) * 1000:.0f} ms, slowest"
          f" {max(small) * 1000:.0f} ms; receipt {quiet:.2f} s without the flood, during it median"
          f" {statistics.median(receipts):.2f} s, {min(receipts):.2f}-{max(receipts):.2f} s ({len(receipts)} receipts)")


def listeners(app):
    # A fresh CRM page (by way of the start page, so that the old one is
    # surely gone when the script runs).
    app.navigate(harness.START_PAGE)
    app.wait_page(harness.START_PAGE)
    app.navigate(CRM_PAGE)
    app.wait_page(CRM_PAGE)
    before = resident_bytes(app.proc.pid)
    refused = app.eval("""
        const invoke = window.__ZAVO_IPC__.invoke;
        let refused = 0;
        for (let batch = 0; batch < 200; batch++)
          refused += (await Promise.all(Array.from({ length: 1000 }, () =>
            invoke('plugin:event|listen', { event: 'update-status' }).then(() => 0, () => 1))))
            .reduce((a, b) => a + b, 0);
        return refused;""", timeout=600)
    print(f"listeners: 200,000 listen calls, {refused} refused,"
          f" memory {(resident_bytes(app.proc.pid) - before) / MIB:+.0f} MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--binary", help="test variant (default build-e2e/zavo-crm)")
    args = parser.parse_args()
    harness.enter_namespaces(args.binary)
    session = harness.session()
    subprocess.run(["ip", "address", "add", f"{PRINTER}/32", "dev", "lo"], check=True, timeout=10)
    printer = FakePrinter(9100)
    app = session.new_app()
    try:
        app.config_dir.mkdir(parents=True)
        (app.config_dir / "settings.json").write_text(json.dumps(
            {"printerHost": PRINTER, "printerPort": 9100, "printerWidthMm": 80}))
        app.start()
        app.wait_page(harness.START_PAGE)
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        probe = LoopProbe(app.control_path)
        probe.start()
        burst(app, probe)
        app.eval("return await window.electronAPI.openSettings()")
        app.wait_page(SETTINGS_PAGE, label="settings")
        flood(app, probe, args.seconds)
        listeners(app)
        probe.stop()
    finally:
        app.stop()
        app.save_artifacts(harness.artifacts_dir() / "bench-bridge-flood")
        app.cleanup()
        printer.stop()
        if os.path.lexists(harness.SINGLE_INSTANCE_SOCKET):
            os.unlink(harness.SINGLE_INSTANCE_SOCKET)


if __name__ == "__main__":
    main()
