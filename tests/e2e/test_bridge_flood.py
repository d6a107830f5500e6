"""A page that floods the command bridge with large calls: what one page may
have in flight is bounded (calls and bytes), a call beyond it is refused at
once, and the main loop and the application's memory stay near what the
admitted calls alone cost. Figures: bench/bridge_flood.py."""

import json
import os
import statistics
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402
from loop_probe import LoopProbe, peak_resident_bytes  # noqa: E402
from test_printing import PRINTER, FakePrinter  # noqa: E402

harness.enter_namespaces()

CRM_PAGE = "https://127.0.0.1:8443/"
SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"
FLOOD_SECONDS = 12
RECEIPT = "<p>Заказ № 42 / Order 42</p>"
MB = 1000 * 1000
MIB = 1 << 20
TOO_MANY_BYTES = "too many command bytes in flight from this page (the limit is 67108864 bytes)"
TOO_MANY_CALLS = "too many commands in flight from this page (the limit is 512)"
TOO_MANY_LISTENERS = "too many event listeners on this page (the limit is 128)"

# Calls of 20 MB each, all at once.
BURST = """
    const invoke = window.__ZAVO_IPC__.invoke;
    const html = 'x'.repeat(%d);
    return await Promise.all(Array.from({ length: %d }, () => invoke('print_receipt', { html })
      .then((ok) => ({ ok }), (err) => ({ err }))));"""


def setUpModule():
    harness.session()
    subprocess.run(["ip", "address", "add", f"{PRINTER}/32", "dev", "lo"], check=True, timeout=10)


class FloodTest(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        self.app = self.new_app(start=False)
        self.app.config_dir.mkdir(parents=True)
        (self.app.config_dir / "settings.json").write_text(json.dumps(
            {"printerHost": PRINTER, "printerPort": 9100, "printerWidthMm": 80}))
        self.app.start()
        self.app.wait_page(START_PAGE)
        self.app.navigate(CRM_PAGE)
        self.app.wait_page(CRM_PAGE)
        self.probe = LoopProbe(self.app.control_path)
        self.probe.start()
        self.addCleanup(self.probe.stop)

    def test_thirty_large_calls_at_once_beyond_the_bound_are_refused_at_once(self):
        before = peak_resident_bytes(self.app.proc.pid)
        answers = self.app.eval(BURST % (20 * MB, 30), timeout=120)
        grown = peak_resident_bytes(self.app.proc.pid) - before
        longest = self.probe.longest()
        print(f"\n30 x 20 MB: main loop longest {longest * 1000:.0f} ms, peak memory +{grown / MIB:.0f} MiB",
              file=sys.stderr)
        # 64 MiB hold three of them; the job refuses each of those itself.
        self.assertEqual([a.get("err") for a in answers], ["Invalid receipt"] * 3 + [TOO_MANY_BYTES] * 27)
        self.assertLess(longest, 1.0)
        self.assertLess(grown, 600 * MIB)
        self.assertEqual(self.app.eval("return await window.electronAPI.getAppVersion()"), harness.VERSION)

    def test_a_sustained_flood_leaves_the_main_loop_and_other_windows_served(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        self.assertIsNone(self.app.eval("return await window.electronAPI.openSettings()"))
        self.app.wait_page(SETTINGS_PAGE, label="settings")
        # The same receipt without the flood, on this machine as loaded as it is now.
        asked = time.monotonic()
        self.assertEqual(self.app.invoke("print_receipt", {"html": RECEIPT}, label="settings", timeout=30),
                         {"ok": True, "value": {"skipped": False}})
        quiet_receipt = time.monotonic() - asked
        # The CRM page keeps three 20 MB calls in flight, as its budget allows.
        self.app.eval("""
            const invoke = window.__ZAVO_IPC__.invoke;
            const html = 'x'.repeat(20e6);
            const until = performance.now() + %d;
            window.flood = { sent: 0, answers: {} };
            const note = (text) => { window.flood.answers[text] = (window.flood.answers[text] || 0) + 1; };
            const keep = async () => {
              while (performance.now() < until) {
                window.flood.sent += 1;
                await invoke('print_receipt', { html }).then(note, note);
              }
            };
            window.flood.done = Promise.all([keep(), keep(), keep()]);
            return true;""" % (FLOOD_SECONDS * 1000))
        start = time.monotonic()
        small, receipts = [], []
        while time.monotonic() - start < FLOOD_SECONDS - 1:
            asked = time.monotonic()
            self.assertEqual(self.app.invoke("get_app_version", label="settings", timeout=30)["value"],
                             harness.VERSION)
            small.append(time.monotonic() - asked)
            if len(receipts) < 3 and time.monotonic() - start > (len(receipts) + 1) * FLOOD_SECONDS / 5:
                asked = time.monotonic()
                printed = self.app.invoke("print_receipt", {"html": RECEIPT}, label="settings", timeout=30)
                receipts.append(time.monotonic() - asked)
                self.assertEqual(printed, {"ok": True, "value": {"skipped": False}})
            time.sleep(0.1)
        end = time.monotonic()
        flood = self.app.eval("await window.flood.done; return window.flood", timeout=60)
        stalled = self.probe.stalled_fraction(0.05, start, end)
        small_median, receipt_median = statistics.median(small), statistics.median(receipts)
        print(f"\nsustained: {flood}, main loop stalled {stalled:.0%} of the time,"
              f" longest {self.probe.longest(start, end) * 1000:.0f} ms; small calls median"
              f" {small_median * 1000:.0f} ms, slowest {max(small) * 1000:.0f} ms;"
              f" receipts {', '.join(f'{r:.2f}' for r in receipts)} s (without the flood {quiet_receipt:.2f} s)",
              file=sys.stderr)
        self.assertEqual(flood["answers"], {"Invalid receipt": flood["sent"]})
        self.assertGreater(flood["sent"], 3)
        printer.wait_for("open 4")
        # What the admitted calls cost the main loop itself (the engine hands
        # each 20 MB message over there) remains: about half of the time here,
        # all of it without the bound. Medians: on a loaded machine any
        # single call may meet a slow moment.
        self.assertLess(stalled, 0.8)
        self.assertLess(small_median, 0.5)
        self.assertLess(receipt_median, 3 * quiet_receipt + 1)

    def test_listeners_are_bounded_per_page_and_go_with_it(self):
        listen = """
            const results = [];
            for (let i = 0; i < %d; i++)
              results.push(await window.__ZAVO_IPC__.invoke('plugin:event|listen', { event: 'update-status' })
                .then(() => 'ok', (err) => err));
            return results;"""
        self.assertEqual(self.app.eval(listen % 130, timeout=30), ["ok"] * 128 + [TOO_MANY_LISTENERS] * 2)
        # A new page starts with none.
        self.app.navigate(START_PAGE)
        self.app.wait_page(START_PAGE)
        self.assertEqual(self.app.eval(listen % 1), ["ok"])
        long_name = "return await window.__ZAVO_IPC__.invoke('plugin:event|listen', { event: 'x'.repeat(129) })" \
                    ".catch((err) => err)"
        self.assertEqual(self.app.eval(long_name),
                         "invalid args `event` for command `listen`: longer than 128 bytes")

    def test_calls_beyond_the_bound_of_calls_are_refused(self):
        # A slow command keeps its calls in flight: open_crm waits for a CRM
        # that never answers /auth. It runs only on the start page.
        self.session.crm.set_auth("hang")
        self.app.navigate(START_PAGE)
        self.app.wait_page(START_PAGE)
        answers = self.app.eval("""
            const invoke = window.__ZAVO_IPC__.invoke;
            const calls = Array.from({ length: 600 }, () => invoke('open_crm').then(() => 'ok', (err) => err));
            return await Promise.all(calls.slice(512));""", timeout=30)
        self.assertEqual(answers, [TOO_MANY_CALLS] * 88)


if __name__ == "__main__":
    unittest.main(verbosity=2)
