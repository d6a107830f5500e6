"""Receipts on paper through the whole application: the CRM page's
printReceipt (the bridge script inlining the receipt's images), the print
job, the receipt window drawing it with the real web view, the ESC/POS
stream and its delivery over TCP to the fake network printer on a private
address of this run's own network namespace, or to a queue of a private
print service."""

import json
import os
import signal
import struct
import subprocess
import sys
import time
import unittest
import zlib
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cups"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import fake_printer  # noqa: E402
import harness  # noqa: E402
import private_cups  # noqa: E402
from harness import START_PAGE  # noqa: E402
from test_printing import PRINTER, FakePrinter  # noqa: E402
from test_receipt_render import png  # noqa: E402

harness.enter_namespaces()

CRM_PAGE = "https://127.0.0.1:8443/"
START = b"\x1b\x40\x1b\x61\x00"
END = b"\x1b\x64\x03\x1d\x56\x42\x00"
# The logo: a solid black block 200 x 60 (drawn at 200 x 60 CSS pixels), so
# the paper shows at once whether the image arrived: no text draws a run of
# 200 dark dots.
LOGO = png(200, 60, [[0] * 200] * 60)
LOGO_RUN = 190

RECEIPT = """<style>
  .c{text-align:center} .big{font-size:30px;font-weight:900} table{width:100%;border-collapse:collapse}
  td{font-size:18px;padding:2px 0} .r{text-align:right}
</style>
<div class="c"><img src="/img/logo.png" style="width:200px;height:60px"></div>
<h1 class="c">ԶԱՎՈ Սրճարան</h1>
<p class="c big">Заказ № 42</p>
<table>
  <tr><td>Խորոված խոզի չալաղաջ</td><td class="r"><b>7,800 ֏</b></td></tr>
  <tr><td>Шаурма куриная большая</td><td class="r">2,900 ֏</td></tr>
  <tr><td>Coffee latte, large</td><td class="r">1,500 ֏</td></tr>
</table>
<p><strong>Ընդամենը / Итого / Total: 12,200 ֏</strong></p>"""
# Without images: the print service's test has no image host to ask.
RECEIPT_TEXT = RECEIPT.replace('<img src="/img/logo.png" style="width:200px;height:60px">', "")


def setUpModule():
    harness.session()
    subprocess.run(["ip", "address", "add", f"{PRINTER}/32", "dev", "lo"], check=True, timeout=10)


def unfilter(kind, line, prior, bpp):
    """One PNG row with its filter undone (PNG specification, section 9)."""
    out = bytearray(line)
    for i, value in enumerate(line):
        a = out[i - bpp] if i >= bpp else 0
        b = prior[i]
        c = prior[i - bpp] if i >= bpp else 0
        if kind == 1:
            value += a
        elif kind == 2:
            value += b
        elif kind == 3:
            value += (a + b) // 2
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            value += a if pa <= pb and pa <= pc else b if pb <= pc else c
        elif kind != 0:
            raise AssertionError(f"unknown PNG filter {kind}")
        out[i] = value & 255
    return bytes(out)


def read_png(data):
    """(width, height, bit depth, colour type, interlace, rows) of a
    greyscale PNG, its rows unfiltered."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG")
    at, header, idat = 8, None, b""
    while at < len(data):
        (length,) = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if colour != 0 or interlace != 0:
        raise AssertionError(f"colour type {colour}, interlace {interlace}: not plain greyscale")
    raw = zlib.decompress(idat)
    stride = (width * depth + 7) // 8
    rows, prior = [], bytes(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        prior = unfilter(line[0], line[1:], prior, max(1, depth // 8))
        rows.append(prior)
    return width, height, depth, colour, interlace, rows


def wait_closed(printer, number, timeout=30):
    """The size of connection number once the fake printer has read it to its end."""
    prefix = f"closed {number} "
    with printer.changed:
        if not printer.changed.wait_for(lambda: any(l.startswith(prefix) for l in printer.lines), timeout):
            raise AssertionError(f"connection {number} never closed: {printer.lines}")
        return int(next(l for l in printer.lines if l.startswith(prefix))[len(prefix):])


def dark_dots(row_bytes):
    """The dark dots of one ESC/POS raster row, as a bit string ("1" = dot)."""
    return "".join(f"{b:08b}" for b in row_bytes)


class NetworkReceipts(harness.AppTestCase):
    def start_app(self, port=9100, **settings):
        app = self.new_app(start=False)
        app.config_dir.mkdir(parents=True)
        config = {"printerHost": PRINTER, "printerPort": port, "printerWidthMm": 80, "copies": 1,
                  "autoPrint": False, "autoPrintReceipt": True}
        config.update(settings)
        (app.config_dir / "settings.json").write_text(json.dumps(config))
        app.start()
        app.wait_page(START_PAGE)
        self.session.crm.set_route("/img/logo.png", LOGO, content_type="image/png")
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        return app

    def print(self, app, html, options, timeout=60):
        return app.eval(f"return await window.electronAPI.printReceipt({json.dumps(html)}, {json.dumps(options)})",
                        timeout=timeout)

    def attempts(self, app):
        app.navigate(START_PAGE)
        app.wait_page(START_PAGE)
        return [(a["key"], a["label"], a["reason"], a["detail"]) for a in app.invoke("auto_print_attempts")["value"]]

    def opened(self, printer):
        return [line for line in printer.lines if line.startswith("open ")]

    def test_a_keyed_receipt_prints_once_and_shows_what_the_page_sent(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app = self.start_app()
        options = {"jobKey": "order-42", "auto": True, "label": "Table #4"}
        self.assertEqual(self.print(app, RECEIPT, options), {"ok": True, "skipped": False})
        wait_closed(printer, 1)
        self.assertEqual(self.print(app, RECEIPT, options), {"ok": True, "skipped": True})
        self.assertEqual(self.opened(printer), ["open 1"])

        stream = (Path(printer.out) / "conn-1.bin").read_bytes()
        self.assertTrue(stream.startswith(START) and stream.endswith(END))
        picture = fake_printer.decode(stream)
        out = harness.artifacts_dir() / "receipt-on-paper.png"
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(picture)
        width, height, _, _, _, rows = read_png(picture)
        self.assertEqual(width, 576)
        self.assertGreater(height, 300)
        dots = [dark_dots(bytes(255 - b for b in row)) for row in rows]
        # Print only inside the side margins (35 dots at 576).
        used = [i for row in dots for i in (row.find("1"), row.rfind("1")) if i >= 0]
        self.assertGreaterEqual(min(used), 35)
        self.assertLess(max(used), width - 35)
        # The logo from the CRM's own host arrived: a block of solid rows
        # across the middle, near the top, before any text.
        logo_rows = [y for y, row in enumerate(dots) if "1" * LOGO_RUN in row]
        self.assertGreaterEqual(len(logo_rows), 55, "the logo is missing from the paper")
        self.assertLess(logo_rows[0], 60)

        self.assertEqual(self.attempts(app), [("order-42", "Table#4", "skipped", ""),
                                              ("order-42", "Table#4", "printed", "")])
        log = app.log_path.read_text()
        self.assertEqual(log.count("print ok kind=Receipt mode=network copies=1 auto=true keyed=true"), 1, log)
        self.assertNotIn("print failed", log)
        self.assertEqual((app.config_dir / "last-printer").read_text(), f"tcp:{PRINTER}:9100")

    def test_a_failed_job_frees_its_key(self):
        refusing = FakePrinter(9101, mode="refuse")
        self.addCleanup(refusing.stop)
        app = self.start_app(port=9101)
        options = {"kind": "receipt", "jobKey": "order-43", "auto": True, "label": "T5"}
        refused = "Connection refused (os error 111)"
        self.assertEqual(self.print(app, RECEIPT, options), {"ok": False, "error": refused})
        refusing.stop()
        printer = FakePrinter(9101)
        self.addCleanup(printer.stop)
        self.assertEqual(self.print(app, RECEIPT, options), {"ok": True, "skipped": False})
        wait_closed(printer, 1)
        self.assertEqual(self.opened(printer), ["open 1"])
        self.assertEqual(self.attempts(app), [("order-43", "T5", "printed", ""),
                                              ("order-43", "T5", "failed", refused)])
        log = app.log_path.read_text()
        job = "kind=Receipt mode=network copies=1 auto=true keyed=true"
        self.assertEqual(log.count(f"print failed {job}: {refused}"), 1, log)
        self.assertEqual(log.count(f"print ok {job}"), 1, log)

    def test_a_printer_that_stops_reading_fails_the_copy_after_15_s(self):
        printer = FakePrinter(9100, mode="stall")
        self.addCleanup(printer.stop)
        app = self.start_app()
        # Tall enough that the stream outgrows what the network holds for a
        # printer that reads nothing.
        tall = '<div style="height:3000px;border-top:4px solid #000"></div>'
        started = time.monotonic()
        self.assertEqual(self.print(app, tall, None), {"ok": False, "error": "Printer timed out"})
        elapsed = time.monotonic() - started
        self.assertGreaterEqual(elapsed, 15)
        self.assertLess(elapsed, 18, elapsed)
        self.assertEqual(self.opened(printer), ["open 1"])
        self.assertIn("print failed kind=Receipt mode=network copies=1 auto=false keyed=false: Printer timed out",
                      app.log_path.read_text())

    def test_printers_that_reset_print_each_keyed_ticket_at_most_once(self):
        # Receipts go to a printer that resets the connection once it has read
        # the cut command, kitchen tickets to one that resets after 4,096
        # bytes. Each ticket is sent twice, as a till retries.
        at_cut = FakePrinter(9100, mode="reset-at-cut")
        self.addCleanup(at_cut.stop)
        midway = FakePrinter(9103, mode="reset-midway")
        self.addCleanup(midway.stop)
        app = self.start_app(autoPrint=True, kitchen={"enabled": True, "printerHost": PRINTER, "printerPort": 9103})
        tall = '<div style="height:600px;border-top:4px solid #000"></div>'  # about 43 KB of stream
        bill = {"jobKey": "bill-8", "auto": True, "label": "T8"}
        kitchen = {"kind": "kitchen", "jobKey": "kitchen-8", "auto": True, "label": "T8"}
        reset = "Connection reset by peer (os error 104)"
        answers = [self.print(app, tall, options) for options in (bill, bill, kitchen, kitchen)]
        self.assertEqual(answers, [{"ok": True, "skipped": False}, {"ok": True, "skipped": True},
                                   {"ok": False, "error": reset}, {"ok": False, "error": reset}])
        # On paper: the bill once and whole, the kitchen ticket never whole.
        whole = wait_closed(at_cut, 1)
        stream = (Path(at_cut.out) / "conn-1.bin").read_bytes()
        self.assertEqual(len(stream), whole)
        self.assertTrue(stream.startswith(START) and stream.endswith(END))
        self.assertEqual(self.opened(at_cut), ["open 1"])
        self.assertEqual([wait_closed(midway, n) for n in (1, 2)], [4096, 4096])
        self.assertEqual(self.opened(midway), ["open 1", "open 2"])
        self.assertEqual(list(json.loads((app.config_dir / "print-journal.json").read_text())), ["bill-8"])
        self.assertEqual(self.attempts(app), [("kitchen-8", "T8", "failed", reset),  # a repeat is not kept
                                              ("bill-8", "T8", "skipped", ""),
                                              ("bill-8", "T8", "printed", "")])
        log = app.log_path.read_text()
        self.assertEqual(log.count("print ok kind=Receipt mode=network copies=1 auto=true keyed=true"), 1, log)
        self.assertEqual(log.count(f"print failed kind=Kitchen mode=network copies=1 auto=true keyed=true: {reset}"),
                         2, log)

    def test_three_copies_send_the_same_stream_three_times(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app = self.start_app(copies=3, printerWidthMm=58)
        self.assertEqual(self.print(app, "<p>Копия / Պատճեն / Copy</p>", None), {"ok": True, "skipped": False})
        sizes = [wait_closed(printer, n) for n in (1, 2, 3)]
        streams = [(Path(printer.out) / f"conn-{n}.bin").read_bytes() for n in (1, 2, 3)]
        self.assertEqual([len(s) for s in streams], sizes)
        self.assertEqual(self.opened(printer), ["open 1", "open 2", "open 3"])
        self.assertEqual(streams[1], streams[0])
        self.assertEqual(streams[2], streams[0])
        # 58 mm paper: 384 dots, 48 bytes a row.
        self.assertEqual(streams[0][len(START):len(START) + 6], b"\x1d\x76\x30\x00\x30\x00")
        self.assertIn("print ok kind=Receipt mode=network copies=3 auto=false keyed=false", app.log_path.read_text())

    def test_jobs_at_once_each_reach_their_own_printer_once(self):
        receipts = FakePrinter(9100)
        self.addCleanup(receipts.stop)
        kitchen = FakePrinter(9102)
        self.addCleanup(kitchen.stop)
        app = self.start_app(autoPrint=True, kitchen={"enabled": True, "printerHost": PRINTER, "printerPort": 9102,
                                                      "printerWidthMm": 58})
        # Told apart on paper by their heights: 300 and 500 rows.
        block = '<div style="height:{}px;border-top:4px solid #000"></div>'
        calls = [(block.format(296), {"jobKey": "bill-7", "auto": True}),
                 (block.format(296), {"jobKey": "bill-7", "auto": True}),
                 (block.format(496), {"kind": "kitchen", "jobKey": "kitchen-7", "auto": True})]
        script = "return await Promise.all([{}])".format(", ".join(
            f"window.electronAPI.printReceipt({json.dumps(html)}, {json.dumps(options)})" for html, options in calls))
        outcomes = app.eval(script, timeout=60)
        self.assertCountEqual(outcomes[:2], [{"ok": True, "skipped": False}, {"ok": True, "skipped": True}])
        self.assertEqual(outcomes[2], {"ok": True, "skipped": False})
        for printer, width, height in ((receipts, 576, 300), (kitchen, 384, 500)):
            wait_closed(printer, 1)
            self.assertEqual(self.opened(printer), ["open 1"])
            stream = (Path(printer.out) / "conn-1.bin").read_bytes()
            picture = read_png(fake_printer.decode(stream))
            self.assertEqual(picture[:2], (width, height))

    def test_a_receipt_reaches_no_other_host_while_it_is_drawn(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app = self.start_app()
        # Another host than the CRM's (the same stub server, told apart by
        # the Host header), in every place a receipt could make the page or
        # the receipt window load something.
        other = "https://localhost:8443"
        hostile = (
            f'<meta http-equiv="refresh" content="0;url={other}/refresh">'
            f'<base href="{other}/base/">'
            f'<link rel="stylesheet" href="{other}/sheet.css">'
            f'<style>@import url("{other}/import.css");'
            f'@font-face{{font-family:F;src:url("{other}/font.woff")}}'
            f'p{{font-family:F;background:url("{other}/background.png")}}</style>'
            f'<p style="background-image:url({other}/inline.png)">Total 1200</p>'
            f'<img src="{other}/logo.png"><img srcset="{other}/srcset.png 1x">'
            f'<table background="{other}/table.png"><tr><td>1</td></tr></table>'
            f'<video poster="{other}/poster.png"></video><object data="{other}/object"></object>'
            f'<iframe src="{other}/frame"></iframe><svg><image href="{other}/svg.png"/></svg>'
            f'<form action="{other}/form" method="post"><button autofocus>x</button></form>'
            '<div style="height:200px;border-top:4px solid #000"></div>')
        self.assertEqual(self.print(app, hostile, None), {"ok": True, "skipped": False})
        wait_closed(printer, 1)
        time.sleep(1)  # anything started while drawing has arrived by now
        self.assertEqual([r.path for r in self.session.crm.requests() if r.host == "localhost:8443"], [])

    def test_receipts_sent_right_after_the_renderer_is_killed_all_print(self):
        # The process dies before its death is known to the application: a
        # receipt started meanwhile is drawn again in a fresh process, and
        # paper gets the same bytes as a receipt nothing happened to.
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app = self.start_app()
        html = "<p>Заказ 45</p><div style='height:40px;border-top:4px solid #000'></div>"
        self.assertEqual(self.print(app, html, None), {"ok": True, "skipped": False})
        rounds, outcomes = 20, []
        for n in range(rounds):
            # None only after a receipt that failed took its process along.
            victim = app._checked({"op": "pool", "name": "receipts"}, 10)["pid"]
            if victim:
                os.kill(victim, signal.SIGKILL)
            time.sleep(n * 0.002)  # 0 to 38 ms
            outcomes.append(self.print(app, html, None))
        self.assertEqual(outcomes, [{"ok": True, "skipped": False}] * rounds)
        for n in range(1, rounds + 2):
            wait_closed(printer, n)
        self.assertEqual(len(self.opened(printer)), rounds + 1)
        streams = {(Path(printer.out) / f"conn-{n}.bin").read_bytes() for n in range(1, rounds + 2)}
        self.assertEqual(len(streams), 1, "a receipt drawn again differs on paper")
        log = app.log_path.read_text()
        self.assertEqual(log.count("print ok kind=Receipt mode=network"), rounds + 1, log)
        self.assertNotIn("print failed", log)

    def test_receipts_in_newer_colour_notations_print(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app = self.start_app()
        # Black in each notation a style sheet may use, on white given as lab().
        # Each line is a 300 x 20 block (its border), so every notation shows.
        blacks = ["oklch(0 0 0)", "lab(0% 0 0)", "lch(0% 0 0)", "oklab(0 0 0)", "color(srgb 0 0 0)", "#000"]
        lines = "".join(f'<div style="width:300px;height:0;border-top:20px solid {c};margin-top:10px"></div>'
                        for c in blacks)
        html = (f'<style>.t{{color:oklch(0 0 0);background:lab(100% 0 0);box-shadow:0 0 0 1px lab(0% 0 0)}}'
                f'.t::before{{content:"# ";color:lch(0% 0 0)}}</style>'
                f'<p class="t">Total 1200</p>{lines}')
        self.assertEqual(self.print(app, html, None), {"ok": True, "skipped": False})
        wait_closed(printer, 1)
        picture = fake_printer.decode((Path(printer.out) / "conn-1.bin").read_bytes())
        (harness.artifacts_dir() / "receipt-newer-colours.png").write_bytes(picture)
        rows = read_png(picture)[5]
        dots = [dark_dots(bytes(255 - b for b in row)) for row in rows]
        blocks = [y for y, row in enumerate(dots) if "1" * 300 in row and row.count("1") < 320]
        self.assertEqual(len(blocks), 20 * len(blacks), dots)
        # The function name spelled with a CSS escape ("a" as \61).
        escaped = r'<div style="height:0;border-top:20px solid l\61 b(0% 0 0)"></div>'
        self.assertEqual(self.print(app, escaped, None), {"ok": True, "skipped": False})
        self.assertEqual(wait_closed(printer, 2), 5 + 8 + 72 * 20 + 7)

    def test_the_tallest_receipt_prints_and_one_pixel_more_fails(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app = self.start_app()
        tall = '<div style="height:{}px;border-top:4px solid #000">x</div>'
        self.assertEqual(self.print(app, tall.format(10_001 - 4), None),
                         {"ok": False, "error": "Error: Receipt is too long"})
        self.assertEqual(self.print(app, tall.format(10_000 - 4), None), {"ok": True, "skipped": False})
        # 10,000 rows of 72 bytes in 40 bands (39 of 256 rows, one of 16),
        # each with its 8-byte header, between the 5-byte start and the
        # 7-byte end: 720,332 bytes.
        printer.wait_for("closed 1 720332")
        self.assertEqual(self.opened(printer), ["open 1"])
        stream = (Path(printer.out) / "conn-1.bin").read_bytes()
        heights = [rows for _, rows, _ in fake_printer.bands(stream)]
        self.assertEqual(heights, [256] * 39 + [16])
        log = app.log_path.read_text()
        self.assertIn("print failed kind=Receipt mode=network copies=1 auto=false keyed=false:"
                      " Error: Receipt is too long", log)


class SystemQueueReceipts(harness.AppTestCase):
    """The receipt printer set to a queue of a private print service, whose
    capture backend keeps each document as it arrived."""

    @classmethod
    def setUpClass(cls):
        cls.service = private_cups.start_in_e2e_session()
        cls.addClassCleanup(cls.service.stop)
        cls.service.add_standard_queues()

    def print_to_queue(self, raw):
        """The documents and job descriptions the queue received for one printReceipt."""
        app = self.new_app(start=False, extra_env={"CUPS_SERVER": str(self.service.socket)})
        app.config_dir.mkdir(parents=True)
        (app.config_dir / "settings.json").write_text(json.dumps({"printerName": "XP-80C", "printerRaw": raw}))
        app.start()
        app.wait_page(START_PAGE)
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        captured = self.service.root / "captured" / "xp"
        before = set(captured.glob("job-*"))
        outcome = app.eval(f"return await window.electronAPI.printReceipt({json.dumps(RECEIPT_TEXT)})", timeout=60)
        self.assertEqual(outcome, {"ok": True, "skipped": False})
        # The service hands the document to its backend after lp has returned.
        harness.wait_until(lambda: set(captured.glob("job-*")) - before, 30, "the queue's backend")
        (job,) = set(captured.glob("job-*")) - before
        info = (captured / job.name.replace("job-", "info-")).read_text().splitlines()
        mode = "system-raw" if raw else "system"
        self.assertIn(f"print ok kind=Receipt mode={mode} copies=1 auto=false keyed=false", app.log_path.read_text())
        app.stop()
        return job.read_bytes(), info

    def test_raw_mode_sends_the_stream_and_otherwise_a_png(self):
        stream, info = self.print_to_queue(raw=True)
        self.assertEqual((info[0], info[2]), ("ZAVO receipt", "application/vnd.cups-raw"))
        self.assertTrue(stream.startswith(START) and stream.endswith(END))
        width, height, _, _, _, rows = read_png(fake_printer.decode(stream))
        self.assertEqual(width, 576)
        dots = [dark_dots(bytes(255 - b for b in row)) for row in rows]

        image, info = self.print_to_queue(raw=False)
        self.assertEqual((info[0], info[2]), ("ZAVO receipt", "image/png"))
        png_width, png_height, depth, colour, interlace, png_rows = read_png(image)
        self.assertEqual((png_width, png_height, depth, colour, interlace), (576, height, 8, 0, 0))
        self.assertEqual(set(b"".join(png_rows)), {0, 255})
        # The same receipt drawn the same way: black where the raw stream has dots.
        self.assertEqual(["".join("1" if g == 0 else "0" for g in row) for row in png_rows], dots)


if __name__ == "__main__":
    unittest.main()
