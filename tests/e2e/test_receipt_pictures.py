"""A receipt with a large picture inlined as a data URL, from the CRM page to
the fake network printer: the picture prints where and as it should, and its
text never reaches the application's process as the address of a resource
load. (The web engine reports every load there with its whole address,
listened to or not, and the application's main loop parses and converts it:
for a picture of a few megabytes that held up every window for a second.)

That the ticket is byte for byte today's is bench/receipt_picture.py's to
show, beside an older build: the raster depends on the machine's fonts."""

import json
import os
import random
import struct
import subprocess
import sys
import unittest
import zlib
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import fake_printer  # noqa: E402
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402
from test_printing import PRINTER, FakePrinter  # noqa: E402
from test_receipt_printing import dark_dots, read_png  # noqa: E402

harness.enter_namespaces()

CRM = "https://127.0.0.1:8443"
# 1.7 MB of noise, 800 x 708: the upper half dark (levels 0 to 63 in every
# channel), the lower half light (192 to 255), so that which dots print is
# known whatever the noise. Drawn 506 dots wide (576 less the margins), it
# is 448 rows high.
PICTURE_WIDTH, PICTURE_HEIGHT = 800, 708
MARGIN = 35


def banded_noise():
    stride = 3 * PICTURE_WIDTH + 1
    raw = bytearray(random.Random(800).randbytes(PICTURE_HEIGHT * stride))
    for y in range(PICTURE_HEIGHT):
        row = raw[y * stride + 1:(y + 1) * stride]
        row = row.translate(DARK if y < PICTURE_HEIGHT // 2 else LIGHT)
        raw[y * stride:(y + 1) * stride] = b"\0" + row
    return png_of(raw)


DARK = bytes(b & 0x3F for b in range(256))
LIGHT = bytes(0xC0 | b for b in range(256))


def png_of(raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", PICTURE_WIDTH, PICTURE_HEIGHT, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 1))
            + chunk(b"IEND", b""))


PICTURE = banded_noise()
RECEIPT = ('<html lang="hy"><body><img src="{src}" style="width:100%;display:block">'
           '<h2 style="text-align:center">ԶԱՎՈ Սրճարան</h2><p><b>Ընդամենը: 12,200 ֏</b></p></body></html>')
# Longer than any address the receipt view itself loads.
LONGEST_ADDRESS = 2048

# The page inlines the picture as a CRM would and prints the receipt.
PRINT_INLINED = """
const bytes = new Uint8Array(await (await fetch('/img/picture.png', { cache: 'no-store' })).arrayBuffer());
let binary = '';
for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
const html = RECEIPT.replace('{src}', 'data:image/png;base64,' + btoa(binary));
return await window.electronAPI.printReceipt(html, null);
"""


def setUpModule():
    harness.session()
    subprocess.run(["ip", "address", "add", f"{PRINTER}/32", "dev", "lo"], check=True, timeout=10)


class LargePictureTest(harness.AppTestCase):
    def start_app(self):
        app = self.new_app(start=False)
        app.config_dir.mkdir(parents=True)
        config = {"printerHost": PRINTER, "printerPort": 9100, "printerWidthMm": 80, "copies": 1}
        (app.config_dir / "settings.json").write_text(json.dumps(config))
        app.start()
        app.wait_page(START_PAGE)
        self.session.crm.set_route("/img/picture.png", PICTURE, content_type="image/png")
        return app

    def test_an_inlined_picture_prints_and_stays_out_of_load_reports(self):
        printer = FakePrinter(9100)
        self.addCleanup(printer.stop)
        app = self.start_app()
        app.navigate(CRM + "/")
        app.wait_page(CRM + "/")
        outcome = app.eval(PRINT_INLINED.replace("RECEIPT", json.dumps(RECEIPT)), timeout=60)
        self.assertEqual(outcome, {"ok": True, "skipped": False})
        harness.wait_until(lambda: any(line.startswith("closed 1 ") for line in printer.lines), 30,
                           "the ticket to arrive")
        stream = (Path(printer.out) / "conn-1.bin").read_bytes()
        width, height, _, _, _, rows = read_png(fake_printer.decode(stream))
        dots = [dark_dots(bytes(255 - b for b in row))[:width] for row in rows]
        self.assertEqual(width, 576)
        self.assertGreater(height, 448 + 40)
        # Away from its edges (a row or dot of blending), the dark half
        # prints solid across the picture's width and the light half not
        # at all; nothing prints beside it in the margins.
        inside = slice(MARGIN + 2, width - MARGIN - 2)
        for y in range(2, 222):
            self.assertEqual(dots[y][inside], "1" * (width - 2 * MARGIN - 4), y)
        for y in range(226, 446):
            self.assertEqual(dots[y][MARGIN:width - MARGIN], "0" * (width - 2 * MARGIN), y)
        for y in range(0, 448):
            self.assertEqual(dots[y][:MARGIN] + dots[y][width - MARGIN:], "0" * 2 * MARGIN, y)

        # The receipt window loaded its page, scripts, fonts and the
        # picture, every address of them short.
        (entry,) = [entry for label, entry in app.request({"op": "resources"})["value"].items()
                    if label.startswith("receipt-")]
        self.assertGreater(entry["loads"], 3)
        self.assertLess(entry["longest"], LONGEST_ADDRESS)

if __name__ == "__main__":
    unittest.main(verbosity=2)
