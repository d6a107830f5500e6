"""Receipt images in the CRM page's printReceipt: which ones the bridge script
inlines as data URLs, which ones it removes, and the receipt HTML that
reaches the native side (read from the test build's record of page calls)."""

import base64
import gzip
import html.parser
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE, StubServer  # noqa: E402

harness.enter_namespaces()

CRM = "https://127.0.0.1:8443"
API = "https://127.0.0.1:8444"
LIMIT = 1_000_000
PNG = harness.tiny_png()
PNG_DATA = "data:image/png;base64," + base64.b64encode(PNG).decode()

api = None


def setUpModule():
    global api
    session = harness.session()
    api = StubServer(session.cert, session.key, port=8444).start()


def tearDownModule():
    api.stop()


def sent_receipts(app):
    answer = app.request({"op": "calls", "label": "main"})
    if not answer.get("ok"):
        raise AssertionError(f"the build records no calls: {answer}")
    return [call["args"]["html"] for call in answer["value"] if call["command"] == "print_receipt"]


class Images(html.parser.HTMLParser):
    """id -> src of each img element of a receipt."""

    def __init__(self, text):
        super().__init__()
        self.found = {}
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        if tag == "img":
            attrs = dict(attrs)
            self.found[attrs.get("id")] = attrs.get("src")


def receipt(images):
    """Receipt HTML with one img per (id, src); src None leaves it out."""
    tags = "".join(f'<img id="{i}">' if src is None else f'<img id="{i}" src="{src}">'
                   for i, src in images)
    return f'<div class="receipt">{tags}<p id="total">Total 1200</p></div>'


class ReceiptImagesTest(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        api.reset()
        crm = self.session.crm
        crm.set_route("/img/dot.png", PNG, content_type="image/png")
        crm.set_route("/img/moved.png", status=302, headers={"Location": "/img/dot.png"},
                      content_type="text/plain")
        crm.set_route("/img/page.png", "<p>sign in</p>")
        crm.set_route("/img/limit.png", b"\x89" * LIMIT, content_type="image/png")
        crm.set_route("/img/big.png", b"\x89" * (LIMIT + 1), content_type="image/png")
        # Small on the wire, one byte over the limit once decoded.
        crm.set_route("/img/packed.png", gzip.compress(b"\0" * (LIMIT + 1)), content_type="image/png",
                      headers={"Content-Encoding": "gzip"})
        crm.set_route("/img/gone.png", status=404, body="missing", content_type="image/png")
        crm.set_route("/img/slow.png", hang=True)
        api.set_route("/logo.png", PNG, content_type="image/png",
                      headers={"Access-Control-Allow-Origin": CRM})
        self.app = self.new_app()
        self.app.wait_page(START_PAGE)
        self.app.navigate(CRM + "/")
        self.app.wait_page(CRM + "/")
        self.app.eval("document.cookie = 'session=secret; Secure; SameSite=None; path=/'; return true")
        self.app.request({"op": "clear_calls"})

    def print(self, html, timeout=20):
        started = time.monotonic()
        answer = self.app.eval(f"return await electronAPI.printReceipt({json.dumps(html)}, {{}})", timeout=timeout)
        elapsed = time.monotonic() - started
        self.assertTrue(answer["ok"] or isinstance(answer["error"], str), answer)
        self.assertNotEqual(answer.get("error"), "Error: Too many receipt images")
        (sent,) = sent_receipts(self.app)
        self.app.request({"op": "clear_calls"})
        return sent, elapsed

    def test_ten_images_each_kept_or_removed_by_the_rules(self):
        big_data = "data:image/png;base64," + "A" * 1_500_000
        cases = {  # id: (src, src sent or None for removed)
            "crm": ("/img/dot.png", PNG_DATA),
            "api": (API + "/logo.png", PNG_DATA),
            "at-limit": ("img/limit.png", "data:image/png;base64," + base64.b64encode(b"\x89" * LIMIT).decode()),
            "data": (big_data, big_data),
            "other-origin": ("https://localhost:8443/img/dot.png", None),
            "user": ("https://user:pw@127.0.0.1:8443/img/dot.png", None),
            "redirect": ("/img/moved.png", None),
            "html": ("/img/page.png", None),
            "over-limit": ("/img/big.png", None),
            "over-limit-decoded": ("/img/packed.png", None),
        }
        sent, _ = self.print(receipt((i, src) for i, (src, _) in cases.items()))
        self.assertTrue(sent.startswith('<!doctype html><html><head></head><body><div class="receipt">'),
                        sent[:200])
        self.assertTrue(sent.endswith('<p id="total">Total 1200</p></div></body></html>'), sent[-200:])
        kept = {i: expected for i, (_, expected) in cases.items() if expected is not None}
        self.assertEqual(Images(sent).found, kept)
        crm_hosts = {r.host for r in self.session.crm.requests()}
        self.assertNotIn("localhost:8443", crm_hosts)
        # The moved image was not followed to where it pointed.
        self.assertEqual(len(self.session.crm.requests("/img/dot.png")), 1)
        # The CRM's own cookies go with its images (a logo it serves only to
        # a signed-in session); the API origin gets none, though a cookie
        # of this host would fit its port too.
        image_requests = [r for r in self.session.crm.requests() if r.path.startswith("/img/")]
        self.assertEqual(len(image_requests), 6)
        for request in image_requests:
            self.assertEqual(request.headers.get("Cookie"), "session=secret", request.path)
        (logo,) = api.requests("/logo.png")
        self.assertNotIn("Cookie", logo.headers)
        for request in image_requests + [logo]:
            self.assertNotIn("Authorization", request.headers, request.path)

    def test_slow_and_failing_images_are_removed_within_the_time_limit(self):
        cases = [("slow-1", "/img/slow.png?1"), ("slow-2", "/img/slow.png?2"),
                 ("not-found", "/img/gone.png"), ("no-src", None),
                 ("not-image-data", "data:text/html,<b>x</b>"), ("bad-url", "https://[bad/x.png"),
                 ("logo", "/img/dot.png")]
        sent, elapsed = self.print(receipt(cases))
        self.assertEqual(Images(sent).found, {"logo": PNG_DATA})
        # Both slow images ran out their 4 s together, not one after the other.
        self.assertGreaterEqual(elapsed, 3.9)
        self.assertLess(elapsed, 5.5, elapsed)
        self.assertEqual(len(self.session.crm.requests("/img/slow.png")), 2)

    def test_a_receipt_without_images_is_sent_normalised(self):
        # A lone surrogate half (a cut emoji) would make the whole call
        # unreadable to the application; it arrives as U+FFFD.
        sent, _ = self.print("<p>Total 1200 \ud83d</p><script>alert(1)</script>")
        self.assertEqual(sent, "<!doctype html><html><head></head><body><p>Total 1200 \ufffd</p>"
                               "<script>alert(1)</script></body></html>")

    def test_a_receipt_that_is_not_text_or_is_blank_is_invalid(self):
        # Not text: refused by the page API, nothing reaches the application
        # (it would print "undefined", "null" and the like).
        for html in ("undefined", "null", "42", "{html: '<p>1</p>'}", "['<p>1</p>']"):
            with self.subTest(html):
                answer = self.app.eval(f"return await electronAPI.printReceipt({html}, {{auto: true, jobKey: 'k'}})")
                self.assertEqual(answer, {"ok": False, "error": "Invalid receipt"})
        self.assertEqual(sent_receipts(self.app), [])
        # Blank: sent as it is, so the print job refuses it as blank before
        # anything is drawn (wrapped in a document it would be drawn first).
        blank = " \t\r\n\u00a0\u3000"
        answer = self.app.eval(f"return await electronAPI.printReceipt({json.dumps(blank)})")
        self.assertEqual(answer, {"ok": False, "error": "Invalid receipt"})
        self.assertEqual(sent_receipts(self.app), [blank])

    def test_too_many_images_send_nothing(self):
        answer = self.app.eval(
            "return await electronAPI.printReceipt("
            f"{json.dumps(receipt((str(i), '/img/dot.png') for i in range(11)))})")
        self.assertEqual(answer, {"ok": False, "error": "Error: Too many receipt images"})
        self.assertEqual(sent_receipts(self.app), [])
        self.assertEqual(self.session.crm.requests("/img/dot.png"), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
