"""The start page's hand-over to the CRM, and where links and pop-ups of the
CRM page go: into window main, into a pop-up window, to the system browser
(a recorder stands in for it), or nowhere."""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE, StubServer, make_opener_recorder, x11  # noqa: E402

harness.enter_namespaces()

CRM = "https://127.0.0.1:8443"
CRM_ROOT = CRM + "/"
GOOGLE_SIGN_IN = "https://accounts.google.com/o/oauth2/v2/auth?client_id=zavo"
# Names that pages here point at. In this mount namespace they all resolve to
# loopback, where nothing listens on their ports: nothing is ever looked up
# or sent elsewhere, even if a rule let a page through.
LOOPBACK_NAMES = ["accounts.google.com", "example.com", "oauth.telegram.org"]
WARN = r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[WARN\]\[zavo_crm_lib\] "

LINKS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>CRM links</title></head>
<body>
<a id="crm-blank" href="https://127.0.0.1:8443/orders" target="_blank">orders</a>
<a id="external-blank" href="https://example.com/blank" target="_blank">external</a>
<a id="external" href="https://example.com/same">external, same window</a>
<a id="mail" href="mailto:info@zavo.am">mail</a>
<a id="plain-http" href="http://example.com/plain">http</a>
<a id="plain-http-blank" href="http://example.com/plain-blank" target="_blank">http, new window</a>
</body></html>
"""


def setUpModule():
    harness.session()
    _resolve_to_loopback(LOOPBACK_NAMES)


def _resolve_to_loopback(names):
    hosts = Path(tempfile.mkdtemp(prefix="zavo-hosts-")) / "hosts"
    hosts.write_text("127.0.0.1 localhost " + " ".join(names) + "\n::1 localhost\n")
    subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True, timeout=10)


def _opened(record):
    return record.read_text().splitlines() if record.exists() else []


def _untrusted_certificate(directory):
    """A self-signed certificate for 127.0.0.1 that the application does not trust."""
    cert, key = Path(directory) / "untrusted.pem", Path(directory) / "untrusted.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=untrusted stub",
                    "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=30)
    return cert, key


class OpenCrmTest(harness.AppTestCase):
    """The reachability probe of "/auth" and the move to the CRM root."""

    def start_on_start_page(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        # The page probes by itself once loaded; a test's own probe must not
        # meet that one. It is over when the page shows its offline screen
        # (the stub's /auth answers 503 until a test says otherwise).
        harness.wait_until(lambda: app.eval("return document.getElementById('icon')?.classList.contains('bad')"),
                           10, "the start page's own probe to end")
        return app

    def warn_lines(self, app, pattern):
        return re.findall(WARN + pattern, app.stdout_text(), re.MULTILINE)

    def test_start_page_reaches_the_crm_when_auth_answers(self):
        self.session.crm.set_auth(200)
        app = self.new_app()
        # The start page probes by itself; its window then shows the CRM root.
        app.wait_page(CRM_ROOT)
        self.assertTrue(self.session.crm.requests("/auth"))
        self.assertEqual([w["label"] for w in app.windows()], ["main"])

    def test_other_answers_leave_the_start_page_with_the_status_logged(self):
        app = self.start_on_start_page()
        for status, logged in [(302, "302 Found"), (503, "503 Service Unavailable")]:
            with self.subTest(status=status):
                self.session.crm.set_auth(status)
                line = re.escape(f"CRM answered {logged}") + "$"
                lines_before = len(self.warn_lines(app, line))  # the start page's own probe may have one
                before = len(self.session.crm.requests("/auth"))
                outcome = app.invoke("open_crm")
                self.assertEqual(outcome, {"ok": False, "error": "CRM is temporarily unavailable"})
                harness.wait_until(lambda: len(self.warn_lines(app, line)) == lines_before + 1,
                                   5, f"the WARN line for {status}")
                # One probe, and the redirect's target was never asked for.
                self.assertEqual(len(self.session.crm.requests("/auth")), before + 1)
                self.assertEqual(self.session.crm.requests("/"), [])
                self.assertEqual(app.eval("return location.href"), START_PAGE)

    def test_a_silent_crm_is_unreachable_after_eight_seconds(self):
        app = self.start_on_start_page()
        self.session.crm.set_auth("hang")
        started = time.monotonic()
        outcome = app.invoke("open_crm", timeout=30)
        elapsed = time.monotonic() - started
        self.assertEqual(outcome, {"ok": False, "error": "CRM is unreachable. Check your connection."})
        self.assertGreaterEqual(elapsed, 7.5)
        self.assertLess(elapsed, 12)
        self.assertTrue(self.warn_lines(app, r"CRM unreachable: .*timed out.*$"), app.stdout_text()[-2000:])
        self.assertEqual(app.eval("return location.href"), START_PAGE)

    def test_a_certificate_outside_the_trusted_set_is_unreachable(self):
        app = self.start_on_start_page()
        crm = self.session.crm
        crm.stop()
        impostor = None
        try:
            impostor = StubServer(*_untrusted_certificate(app.root), port=8443).start()
            impostor.set_auth(200)
            outcome = app.invoke("open_crm", timeout=15)
        finally:
            if impostor:
                impostor.stop()
            crm.start()
        self.assertEqual(outcome, {"ok": False, "error": "CRM is unreachable. Check your connection."})
        self.assertTrue(self.warn_lines(app, r"CRM unreachable: .*certificate.*$"), app.stdout_text()[-2000:])
        self.assertEqual(app.eval("return location.href"), START_PAGE)

    def test_open_offline_brings_the_crm_page_back_to_the_start_page(self):
        app = self.start_on_start_page()
        app.navigate(CRM_ROOT)
        app.wait_page(CRM_ROOT)
        self.assertEqual(app.invoke("open_offline"), {"ok": True, "value": None})
        app.wait_page(START_PAGE)


class CrmLinksTest(harness.AppTestCase):
    """Window main on a CRM page with links, the system browser replaced by a recorder."""

    def setUp(self):
        super().setUp()
        self.session.crm.set_route("/links", LINKS_PAGE)
        self.session.crm.set_route("/orders", "<!doctype html><title>orders</title><p>orders</p>")
        program, self.record = make_opener_recorder(Path(tempfile.mkdtemp(prefix="zavo-opener-")))
        self.app = self.new_app(opener=program)
        self.app.wait_page(START_PAGE)
        self.app.navigate(CRM + "/links")
        self.app.wait_page(CRM + "/links")
        self.display = self.session.desktop.display

    def labels(self):
        return sorted(w["label"] for w in self.app.windows())

    def click(self, element_id):
        self.app.eval(f"document.getElementById({json.dumps(element_id)}).click(); return true")

    def assert_still_on_links_page(self, seconds=1.0):
        time.sleep(seconds)
        self.assertEqual(self.app.eval("return location.href"), CRM + "/links")
        self.assertEqual(self.labels(), ["main"])

    def test_google_sign_in_pop_up_gets_a_visible_window(self):
        self.app.eval(f"window.__signIn = window.open({json.dumps(GOOGLE_SIGN_IN)}); return true")
        google = harness.wait_until(lambda: (w := self.app.window("google")) and w["visible"] and w, 10,
                                    "window google to show")
        self.assertEqual(google["title"], "Google")
        self.assertEqual((google["width"], google["height"]), (520, 680))
        # Seen from the X server: one managed window with that title and inner size.
        [wid] = harness.wait_until(lambda: x11.find_windows(self.display, "Google"), 10, "an X window Google")
        size = x11.geometry(self.display, wid)
        self.assertEqual((size.width, size.height), (520, 680))
        self.screenshot("google")
        # The opening page keeps its reference to the pop-up.
        self.assertEqual(self.app.eval("return !!window.__signIn && !window.__signIn.closed"), True)
        # A second sign-in pop-up is refused while the first is open.
        self.app.eval(f"window.open({json.dumps(GOOGLE_SIGN_IN)}); return true")
        time.sleep(0.5)
        self.assertEqual(self.labels(), ["google", "main"])
        self.assertEqual(_opened(self.record), [])

    def test_empty_pop_up_sent_elsewhere_goes_to_the_system_browser_and_disappears(self):
        for attempt in (1, 2):  # the second works because the first window is gone
            with self.subTest(attempt=attempt):
                target = f"https://example.com/pay?attempt={attempt}"
                self.assertTrue(self.app.eval("window.__popUp = window.open('about:blank');"
                                              " return window.__popUp !== null"))
                external = self.app.window("external")
                self.assertIsNotNone(external)
                self.assertFalse(external["visible"])
                self.app.eval(f"window.__popUp.location = {json.dumps(target)}; return true")
                harness.wait_until(lambda: _opened(self.record) == [f"https://example.com/pay?attempt={n}"
                                                                    for n in range(1, attempt + 1)],
                                   10, f"{target} handed to the system browser")
                harness.wait_until(lambda: self.labels() == ["main"], 10, "window external to disappear")
        self.assertEqual(self.app.eval("return location.href"), CRM + "/links")

    def test_blank_link_to_the_crm_opens_in_main(self):
        self.click("crm-blank")
        self.app.wait_page(CRM + "/orders")
        self.assertEqual(self.labels(), ["main"])
        self.assertEqual(_opened(self.record), [])

    def test_links_to_other_sites_go_to_the_system_browser(self):
        for element_id, url in [("external-blank", "https://example.com/blank"),
                                ("external", "https://example.com/same"),
                                ("mail", "mailto:info@zavo.am")]:
            with self.subTest(link=element_id):
                self.click(element_id)
                harness.wait_until(lambda: url in _opened(self.record), 10, f"{url} handed over")
                self.assert_still_on_links_page(0.3)

    def test_crm_page_opens_only_its_browser_sign_in_page_outside(self):
        login = CRM + "/auth/app-login?id=AbCdEfGhIjKlMnOpQrSt_-"
        self.assertEqual(self.app.invoke("open_external", {"url": "https://example.com/"}),
                         {"ok": False, "error": "Forbidden"})
        self.assertEqual(self.app.invoke("open_external", {"url": login}), {"ok": True, "value": None})
        harness.wait_until(lambda: _opened(self.record) == [login], 10, "the sign-in page handed over")

    def test_http_pages_are_refused_and_open_nothing(self):
        for element_id in ("plain-http", "plain-http-blank"):
            with self.subTest(link=element_id):
                self.click(element_id)
                self.assert_still_on_links_page()
        self.assertEqual(_opened(self.record), [])


class SupportLinksTest(harness.AppTestCase):
    def test_support_links_go_to_the_system_browser(self):
        program, record = make_opener_recorder(Path(tempfile.mkdtemp(prefix="zavo-opener-")))
        app = self.new_app(opener=program)
        app.wait_page(START_PAGE)
        self.assertEqual(app.invoke("open_support", {"channel": True}), {"ok": True, "value": None})
        self.assertEqual(app.invoke("open_support", {}), {"ok": True, "value": None})
        harness.wait_until(lambda: len(_opened(record)) == 2, 10, "two links handed over")
        self.assertEqual(_opened(record), ["https://t.me/zavo_crm", "https://t.me/zavo_support"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
