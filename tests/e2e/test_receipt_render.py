"""Receipt rendering in the real application: the hidden receipt window, its
view drawing the receipt with the real web view, and the raster that comes
back to native code. Renders are started through the test build's control
socket (action "render_start"), as a print job would start them."""

import base64
import os
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.enter_namespaces()

RECEIPT_PAGE = "zavo://localhost/index.html?view=receipt"


def png(width, height, rows, colour_type=0):
    """PNG bytes of 8-bit rows (grey, or RGBA with colour_type 6)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def logo_data_url():
    """A 60 x 30 logo: a black ring on a transparent ground (which must print white)."""
    rows = []
    for y in range(30):
        row = []
        for x in range(60):
            d = ((x - 30) / 28) ** 2 + ((y - 15) / 14) ** 2
            row += [0, 0, 0, 255] if 0.6 < d < 1 else [0, 0, 0, 0]
        rows.append(row)
    return "data:image/png;base64," + base64.b64encode(png(60, 30, rows, colour_type=6)).decode()


RECEIPT = """<html lang="hy"><head><style>
  .c{text-align:center} .big{font-size:28px;font-weight:900} table{width:100%;border-collapse:collapse}
  td{font-size:18px;padding:2px 0} .r{text-align:right}
</style></head><body onload="document.title='x'">
<div class="c"><img src="LOGO" style="width:120px"></div>
<h1 class="c">ԶԱՎՈ Սրճարան</h1>
<p class="c big">Заказ № 42</p>
<table>
  <tr><td>Խորոված խոզի չալաղաջ</td><td class="r"><b>7,800 ֏</b></td></tr>
  <tr><td>Шаурма куриная большая</td><td class="r">2,900 ֏</td></tr>
  <tr><td>Coffee latte, large</td><td class="r">1,500 ֏</td></tr>
</table>
<hr>
<p><strong>Ընդամենը / Итого / Total: 12,200 ֏</strong></p>
<script>document.body.innerHTML = 'script ran'</script>
</body></html>""".replace("LOGO", logo_data_url())

# In receipt windows only: the real view's calls are held back and this
# script plays the view instead, as the receipt's HTML asks: "hang" never
# answers; "bad-width" delivers a raster of the wrong width and then its
# refusal as the error text.
PLAYED_VIEW = r"""
if (location.href === 'zavo://localhost/index.html?view=receipt') {
  let mine = false;
  let next = 900000;
  const replies = new Map();
  document.addEventListener('zavo-ipc-request', (e) => { if (!mine) e.stopImmediatePropagation(); }, true);
  document.addEventListener('zavo-ipc-reply', (e) => {
    const reply = JSON.parse(e.detail);
    const done = replies.get(reply.id);
    if (done) done(reply);
  });
  const call = (cmd, args) => new Promise((resolve) => {
    const id = next++;
    replies.set(id, resolve);
    mine = true;
    try {
      document.dispatchEvent(new CustomEvent('zavo-ipc-request', { detail: JSON.stringify({ id, cmd, args }) }));
    } finally { mine = false; }
  });
  // Once the document has loaded, when the relay surely listens too.
  document.addEventListener('DOMContentLoaded', async () => {
    const data = (await call('receipt_data', {})).ok;
    if (data.html !== 'bad-width') return;
    const refused = await call('finish_receipt', { width: 384, height: 1, pixels: new Array(384).fill(0) });
    await call('finish_receipt', { width: 0, height: 0, pixels: [], error: refused.err });
  });
}
"""


def renderer_asset():
    """The renderer module's path under the application's scheme."""
    assets = harness.binary_path().parent / "web-dist" / "assets"
    return "/assets/" + next(name for name in os.listdir(assets) if name.startswith("receipt-"))


def write_png(path, width, height, grey):
    rows = [grey[y * width:(y + 1) * width] for y in range(height)]
    path.write_bytes(png(width, height, rows))


def setUpModule():
    harness.session()


class ReceiptRenderTest(harness.AppTestCase):
    def render(self, app, html, width=576, pixels=False, timeout=40):
        """The render's outcome and every receipt window seen while it ran."""
        render_id = app.start_render(html, width, pixels=pixels)
        seen = {}

        def note_receipt_windows():
            for window in app.windows():
                if window["label"].startswith("receipt-"):
                    seen.setdefault(window["label"], []).append(window)

        return app.render_result(render_id, timeout, note_receipt_windows), seen

    def receipt_windows(self, app):
        return [w["label"] for w in app.windows() if w["label"].startswith("receipt-")]

    def test_receipts_render_in_hidden_windows_labelled_in_turn(self):
        app = self.new_app()
        # receipt-1: too long, and the error text of the view reaches the job.
        result, seen = self.render(app, '<div style="height:10001px">x</div>')
        self.assertEqual(result["error"], "Error: Receipt is too long")
        self.assertEqual(result["labels"], ["receipt-1"])
        # receipt-2, after a failure: the tallest receipt there may be.
        result, seen = self.render(app, '<div style="height:10000px">x</div>')
        self.assertTrue(result["ok"], result)
        self.assertEqual((result["width"], result["height"], result["size"]), (576, 10000, 5_760_000))
        self.assertEqual(result["labels"], ["receipt-1", "receipt-2"])
        self.assertEqual(list(seen), ["receipt-2"])
        tall = seen["receipt-2"]
        # receipt-3: the picture, looked at as PNG.
        result, seen = self.render(app, RECEIPT, pixels=True)
        self.assertTrue(result["ok"], result)
        self.assertEqual(result["labels"], ["receipt-1", "receipt-2", "receipt-3"])
        width, height = result["width"], result["height"]
        grey = bytes.fromhex(result["pixels"])
        self.assertEqual(width, 576)
        self.assertGreater(height, 300)
        self.assertEqual(len(grey), width * height)
        out = harness.artifacts_dir() / "receipt-picture.png"
        out.parent.mkdir(parents=True, exist_ok=True)
        write_png(out, width, height, grey)
        # Dark print inside the side margins only (35 dots at 576), white ground.
        dark = [i % width for i, g in enumerate(grey) if g < 160]
        self.assertGreater(len(dark), 2000)
        self.assertGreaterEqual(min(dark), 35)
        self.assertLess(max(dark), width - 35)
        self.assertGreater(grey.count(255), len(grey) // 2)
        # Hidden and at its size throughout, and gone afterwards.
        for labelled in [tall, *seen.values()]:
            for window in labelled:
                self.assertFalse(window["visible"])
                self.assertEqual(window["title"], "ZAVO receipt")
                self.assertEqual(window["url"], RECEIPT_PAGE)
        harness.wait_until(lambda: not self.receipt_windows(app), 5, "the receipt windows to go")

    def test_only_receipt_windows_call_the_receipt_commands(self):
        app = self.new_app()
        harness.wait_until(lambda: app.window("main") and app.window("main").get("loaded_ms") is not None, 20,
                           "window main")
        for command in ("receipt_data", "finish_receipt"):
            answer = app.invoke(command, {"width": 576, "height": 1, "pixels": [0]})
            self.assertEqual(answer, {"ok": False,
                                      "error": f"command {command} not allowed for window `main` on this page"})
        # A receipt window outside any render: its view finds nothing to draw.
        app._checked({"op": "action", "name": "receipt_window", "label": "receipt-77"}, 10)
        harness.wait_until(lambda: app.eval("return document.getElementById('app')?.textContent", "receipt-77", 3)
                           == "ZAVO CRM: Receipt expired", 20, "the receipt view to stop")
        # The receipt font loads under the local pages' policy and serves Armenian.
        fonts = app.eval(f"""
            const m = await import('{renderer_asset()}');
            await m.renderReceipt('<p>Բարև <b>Ամենը</b></p>', 384);
            return [...document.fonts].filter((f) => f.family.includes('ZAVO Armenian'))
              .map((f) => [f.weight, f.status, f.unicodeRange.toUpperCase()]);""", "receipt-77", 30)
        self.assertEqual(sorted(fonts), [["500 500", "loaded", "U+530-58F, U+FB13-FB17"],
                                         ["800 900", "loaded", "U+530-58F, U+FB13-FB17"]])
        answer = app.invoke("finish_receipt", {"width": 576, "height": 1, "pixels": [0]}, label="receipt-77")
        self.assertEqual(answer, {"ok": False, "error": "Receipt expired"})
        answer = app.invoke("finish_receipt", {"width": 576, "height": 1, "pixels": [256]}, label="receipt-77")
        self.assertEqual(answer["error"],
                         "invalid args `pixels` for command `finish_receipt`: invalid value: integer `256`, expected u8")

    def test_font_scaling_of_the_desktop_leaves_the_raster_alone(self):
        receipt = "<h1>Заказ 42</h1><p>Խորոված 7,800 ֏ — latte</p>"
        rasters = []
        for scale in ("1", "1.5"):
            app = self.new_app(extra_env={"GDK_DPI_SCALE": scale})
            result, _ = self.render(app, receipt, pixels=True)
            self.assertTrue(result["ok"], result)
            rasters.append((result["height"], result["pixels"]))
            app.stop()
        self.assertEqual(rasters[0], rasters[1])

    def test_a_refused_raster_still_reports_and_a_silent_view_times_out(self):
        with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as script:
            script.write(PLAYED_VIEW)
        self.addCleanup(os.unlink, script.name)
        app = self.new_app(extra_env={"ZAVO_TEST_PAGE_SCRIPT": script.name})
        result, _ = self.render(app, "bad-width")
        self.assertEqual((result["ok"], result["error"]), (False, "Invalid receipt dimensions"))
        result, seen = self.render(app, "hang", timeout=40)
        self.assertEqual(result["error"], "Receipt timed out. Check the printer before retrying")
        self.assertGreaterEqual(result["ms"], 20_000)
        self.assertLess(result["ms"], 25_000)
        self.assertEqual(result["labels"], ["receipt-1", "receipt-2"])
        self.assertEqual(list(seen), ["receipt-2"])
        harness.wait_until(lambda: not self.receipt_windows(app), 5, "the receipt window to go")


if __name__ == "__main__":
    unittest.main()
