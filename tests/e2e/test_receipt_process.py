"""Receipts drawn in a web process of their own: apart from the CRM page's, so
that a receipt neither stalls the page nor can be reached by it; warm between
receipts; ended with a receipt that runs out of time; drawing a receipt
once more when it dies, and failing it at once when it dies again; and
replaced between receipts once it has grown past its bound. Renders are
started through the test build's control socket, as a print job starts
them."""

import os
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import procfs  # noqa: E402

harness.enter_namespaces()

CRM_PAGE = "https://127.0.0.1:8443/"
STOPPED = "The receipt renderer stopped. Try printing again"
TIMED_OUT = "Receipt timed out. Check the printer before retrying"

# In receipt windows only: a receipt whose text holds SPIN-FOREVER keeps the
# renderer's script busy for good when it reads its canvas back, as a
# receipt too heavy to draw would.
SPINNING_VIEW = r"""
if (location.href === 'zavo://localhost/index.html?view=receipt') {
  const read = CanvasRenderingContext2D.prototype.getImageData;
  CanvasRenderingContext2D.prototype.getImageData = function (...args) {
    if (document.body && document.body.textContent.includes('SPIN-FOREVER')) for (;;) {}
    return read.apply(this, args);
  };
}
"""

# A receipt as tall as there may be, with 400 lines of text: some seconds of
# script in whatever process draws it.
TALL = "<div style='font-size:20px;line-height:25px'>" + "".join(
    f"<p style='margin:0'>{i}. Խորոված / Шаурма / Latte ........ {i},200 ֏</p>" for i in range(400)) + "</div>"

# Runs in the CRM page: the longest gap between ticks of a 4 ms timer.
TIMER_START = """
window.__gap = { last: performance.now(), worst: 0 };
window.__gap.timer = setInterval(() => {
  const now = performance.now();
  window.__gap.worst = Math.max(window.__gap.worst, now - window.__gap.last);
  window.__gap.last = now;
}, 4);
"""
TIMER_READ = "clearInterval(window.__gap.timer); return window.__gap.worst;"


def setUpModule():
    harness.session()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class ReceiptProcess(harness.AppTestCase):
    def start_app(self, **env):
        app = self.new_app(extra_env=env)
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        return app

    def pool(self, app):
        return app._checked({"op": "pool", "name": "receipts"}, 10)

    def receipt_pid(self, app):
        """The receipt process, once it runs."""
        return harness.wait_until(lambda: self.pool(app)["pid"], 20, "the receipt process")

    def web_processes(self, app):
        return {p.pid for p in procfs.descendants(app.proc.pid) if p.program == "WebKitWebProcess"}

    def render(self, app, html, timeout=40):
        return app.render_result(app.start_render(html), timeout)

    def test_receipts_draw_in_a_warm_process_apart_from_the_crm_page(self):
        # A bound no receipt reaches: the process stays the same.
        app = self.start_app(ZAVO_TEST_RECEIPT_PROCESS_KIB="100000000")
        app.eval(TIMER_START)
        for _ in range(2):
            result = self.render(app, TALL)
            self.assertTrue(result["ok"], result)
            self.assertEqual(result["height"], 10000)
        worst = app.eval(TIMER_READ)
        # Drawn in the CRM page's own process, each of these receipts held
        # its timer back for seconds.
        self.assertLess(worst, 250, "the CRM page stalled while receipts were drawn")
        # Both in one process (its count starts afresh with a new one),
        # beside the CRM page's.
        receipts = self.receipt_pid(app)
        self.assertEqual(self.pool(app), {"pid": receipts, "windows": 2, "running": True})
        processes = self.web_processes(app)
        self.assertIn(receipts, processes)
        self.assertEqual(len(processes), 2)
        # The CRM page reaches none of the receipt commands.
        for command in ("receipt_data", "finish_receipt"):
            answer = app.invoke(command, {"width": 576, "height": 1, "pixels": [0]})
            self.assertEqual(answer["error"], f"command {command} not allowed for window `main` on this page")

    def test_receipts_one_after_another_make_no_new_views(self):
        # The toolkit keeps memory in the application for every web view
        # ever made: a till printing all day must not make one per receipt.
        app = self.start_app(ZAVO_TEST_RECEIPT_PROCESS_KIB="100000000")
        heights = []
        for lines in (1, 3, 2, 5):
            result = self.render(app, "".join(f"<p>Заказ {n}</p>" for n in range(lines)))
            self.assertTrue(result["ok"], result)
            heights.append(result["height"])
            if lines == 1:
                made = app._checked({"op": "views"}, 10)["made"]
        self.assertEqual(app._checked({"op": "views"}, 10)["made"], made)
        # Each receipt was drawn from its own document, not the one before.
        self.assertLess(heights[0], heights[2])
        self.assertLess(heights[2], heights[1])
        self.assertLess(heights[1], heights[3])
        # A receipt window still open when the next receipt comes: that
        # receipt gets a view of its own, in the same process.
        app._checked({"op": "action", "name": "receipt_window", "label": "receipt-open"}, 10)
        result = self.render(app, "<p>Заказ 6</p>")
        self.assertTrue(result["ok"], result)
        self.assertEqual(result["height"], heights[0])
        self.assertEqual(len(self.web_processes(app)), 2)
        # A process that dies between receipts takes the kept view along;
        # the next receipt draws in a fresh one.
        victim = self.receipt_pid(app)
        os.kill(victim, signal.SIGKILL)
        harness.wait_until(lambda: self.pool(app)["pid"] != victim, 10, "the dead receipt process to be let go")
        result = self.render(app, "<p>Заказ 7</p>")
        self.assertTrue(result["ok"], result)
        self.assertEqual(result["height"], heights[0])

    def test_a_receipt_out_of_time_takes_its_process_along_and_holds_up_nothing(self):
        with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as script:
            script.write(SPINNING_VIEW)
        self.addCleanup(os.unlink, script.name)
        app = self.start_app(ZAVO_TEST_PAGE_SCRIPT=script.name)
        first = self.render(app, "<p>warm</p>")
        self.assertTrue(first["ok"], first)
        stuck = app.start_render("<p>SPIN-FOREVER</p>")
        queued = app.start_render("<p>Заказ 43</p>")
        # While the receipt spins, the CRM page answers at once.
        time.sleep(3)
        started = time.monotonic()
        self.assertEqual(app.eval("return document.readyState", timeout=5), "complete")
        self.assertLess(time.monotonic() - started, 1)
        spinning = self.receipt_pid(app)
        result = app.render_result(stuck)
        self.assertEqual(result["error"], TIMED_OUT)
        self.assertGreaterEqual(result["ms"], 20_000)
        # The next receipt, waiting behind it, draws in a fresh process.
        result = app.render_result(queued, timeout=15)
        self.assertTrue(result["ok"], result)
        self.assertLess(result["ms"], 20_000 + 5_000)
        harness.wait_until(lambda: not alive(spinning), 10, "the spinning process to end")
        self.assertNotIn(self.pool(app)["pid"], (None, spinning))

    def test_a_receipt_whose_process_dies_twice_fails_at_once_and_the_next_prints(self):
        with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as script:
            script.write(SPINNING_VIEW)
        self.addCleanup(os.unlink, script.name)
        app = self.start_app(ZAVO_TEST_PAGE_SCRIPT=script.name)
        victim = self.receipt_pid(app)
        stuck = app.start_render("<p>SPIN-FOREVER</p>")
        time.sleep(2)
        started = time.monotonic()
        os.kill(victim, signal.SIGKILL)
        # Drawn once more, in a fresh process, where it spins again.
        second = harness.wait_until(lambda: self.pool(app)["pid"] if self.pool(app)["pid"] != victim else None, 10,
                                    "a fresh receipt process")
        time.sleep(2)
        os.kill(second, signal.SIGKILL)
        result = app.render_result(stuck)
        self.assertEqual(result["error"], STOPPED)
        self.assertLess(time.monotonic() - started, 10)
        result = self.render(app, "<p>Заказ 44</p>")
        self.assertTrue(result["ok"], result)
        self.assertNotIn(self.pool(app)["pid"], (None, victim, second))
        log = app.log_path.read_text()
        for label in ("receipt-1", "receipt-2"):
            self.assertIn(f"web process of window {label} crashed", log)

    def test_a_receipt_process_past_its_bound_is_replaced_between_receipts(self):
        # A bound every receipt process is past after one receipt.
        app = self.start_app(ZAVO_TEST_RECEIPT_PROCESS_KIB="1")
        seen = [self.receipt_pid(app)]
        for n in range(3):
            result = self.render(app, f"<p>Заказ {n}</p>")
            self.assertTrue(result["ok"], result)
            harness.wait_until(lambda: self.pool(app)["pid"] not in (None, seen[-1]), 10, "a fresh receipt process")
            seen.append(self.pool(app)["pid"])
            self.assertEqual(self.pool(app)["windows"], 0)
        self.assertEqual(len(set(seen)), 4)
        for pid in seen[:-1]:
            harness.wait_until(lambda: not alive(pid), 10, f"process {pid} to end")
        self.assertEqual(len(self.web_processes(app)), 2)


if __name__ == "__main__":
    unittest.main()
