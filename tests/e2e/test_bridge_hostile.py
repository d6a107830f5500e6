"""What a hostile page cannot do through the command bridge: its calls are
judged by the document that sent them, even when they are still queued while
the window moves to a local page, and no message, however large or deeply
nested, stops the application.

Raw messages are dispatched straight to the relay's DOM event, as a page can
do, so the page API's own serializer is bypassed.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE, VERSION  # noqa: E402

harness.enter_namespaces()

CRM_PAGE = "https://127.0.0.1:8443/"
TOO_LARGE = "command message too large (the limit is 25165824 bytes)"
TOO_DEEP = "command arguments nested too deeply (the limit is 32 levels)"
NOT_ALLOWED = "command {} not allowed for window `main` on this page"

# Sends one raw request text (a JavaScript expression) and waits for the
# relay's answer to call number 9001.
RAW_CALL = """
    const answered = new Promise((resolve) => {
      document.addEventListener('zavo-ipc-reply', (event) => {
        const reply = JSON.parse(event.detail);
        if (reply.id === 9001) resolve(reply);
      });
    });
    document.dispatchEvent(new CustomEvent('zavo-ipc-request', { detail: %s }));
    return await answered;"""


def setUpModule():
    harness.session()


class CrmPageCase(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        self.app = self.new_app()
        self.app.wait_page(START_PAGE)
        self.app.navigate(CRM_PAGE)
        self.app.wait_page(CRM_PAGE)
        self.app.request({"op": "clear_calls"})

    def admitted(self, command):
        calls = self.app.request({"op": "calls", "label": "main"})["value"]
        return [call for call in calls if call["command"] == command]

    def refused(self, command):
        refusals = self.app.request({"op": "refused", "label": "main"})["value"]
        return [entry for entry in refusals if entry["command"] == command]

    def call_api(self, command, args_expression, timeout=30):
        return self.app.eval(f"""
            try {{ return {{ ok: await window.__ZAVO_IPC__.invoke({json.dumps(command)}, {args_expression}) }}; }}
            catch (e) {{ return {{ err: e }}; }}""", timeout=timeout)

    def raw_call(self, text_expression, timeout=30):
        return self.app.eval(RAW_CALL % text_expression, timeout=timeout)

    def assert_still_serving(self):
        self.assertTrue(self.app.running(), self.app.stderr_text()[-2000:])
        self.assertEqual(self.call_api("get_app_version", "{}"), {"ok": VERSION})


class SenderTest(CrmPageCase):
    def test_calls_queued_behind_open_offline_are_judged_by_their_page(self):
        # open_offline moves the window to the start page at once; the calls
        # behind it are still the CRM page's, however they are judged.
        self.app.eval("""
            const invoke = window.__ZAVO_IPC__.invoke;
            invoke('open_offline');
            for (let i = 0; i < 400; i++)
              invoke('set_config', { config: { printerName: 'from the CRM page' } }).catch(() => {});
            return true;""")
        self.app.wait_page(START_PAGE)

        def refused_count():
            return sum(entry["count"] for entry in self.refused("set_config"))
        harness.wait_until(lambda: refused_count() == 400, 20, "400 refused set_config calls")
        for entry in self.refused("set_config"):
            self.assertEqual(entry["page"], CRM_PAGE)
            self.assertIn(entry["reason"], ("permission", "stale"))
        self.assertEqual(self.admitted("set_config"), [])
        self.assertFalse((self.app.config_dir / "settings.json").exists())
        # The start page, now shown, is still served as a local page.
        answer = self.app.invoke("get_config")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["printerName"], "")

    def test_a_page_restored_from_the_back_forward_cache_calls_at_once(self):
        # The start page is kept in the back-forward cache; the CRM page (a
        # page with an allowed certificate) is not. A call made as the page
        # comes back carries no token of its old document.
        self.app.navigate(START_PAGE)
        self.app.wait_page(START_PAGE)
        self.app.eval("""
            window.addEventListener('pageshow', (event) => {
              if (!event.persisted) return;
              window.restoredCall = window.__ZAVO_IPC__.invoke('get_app_version')
                .then((ok) => ({ ok }), (err) => ({ err }));
            });
            return true""")
        self.app.navigate(CRM_PAGE)
        self.app.wait_page(CRM_PAGE)
        self.app.eval("history.back(); return true")
        self.app.wait_page(START_PAGE)
        restored = self.app.eval("return window.restoredCall ? await window.restoredCall : 'not restored'")
        self.assertEqual(restored, {"ok": VERSION})


class MessageBoundsTest(CrmPageCase):
    def test_deep_arguments_are_refused_and_the_app_stays_up(self):
        deep = "'{\"id\":9001,\"cmd\":\"%s\",\"args\":{\"a\":' + '['.repeat(1e6) + ']'.repeat(1e6) + '}}'"
        cases = [  # command -> answer
            ("get_app_version", TOO_DEEP),
            # The permission table refuses it before its arguments are read.
            ("quit_app", NOT_ALLOWED.format("quit_app")),
        ]
        for command, error in cases:
            with self.subTest(command):
                self.assertEqual(self.raw_call(deep % command), {"id": 9001, "err": error})
        self.assertEqual(self.admitted("get_app_version"), [])
        self.assert_still_serving()

    def test_size_limit_lets_a_receipt_raster_through_and_nothing_larger(self):
        cases = [  # arguments -> answer
            # 576 x 10,000 grey levels, three digits each: about 23 MB.
            ("{ pixels: new Array(5760000).fill(255) }", {"ok": VERSION}),
            # Refused by the relay: more UTF-16 units than the limit has bytes.
            ("{ text: 'a'.repeat(25165824) }", {"err": TOO_LARGE}),
            # Within the limit in units, beyond it in UTF-8 bytes: refused natively.
            ("{ text: '\\u20ac'.repeat(9000000) }", {"err": TOO_LARGE}),
            ("{ text: 'a'.repeat(64 * 1024 * 1024) }", {"err": TOO_LARGE}),
        ]
        for args, answer in cases:
            with self.subTest(args):
                self.assertEqual(self.call_api("get_app_version", args, timeout=60), answer)
        self.assert_still_serving()

    def test_malformed_requests_are_answered(self):
        cases = [  # raw request -> answer
            ("'{\"id\":9001,\"cmd\":\"get_app_version\",\"args\":{\"a\":}}'", "invalid command message"),
            ("'{\"id\":9001,\"cmd\":\"get_app_version\",\"args\":{}}}'", "invalid command message"),
            ("'{\"id\":9001,\"args\":{},\"cmd\":\"get_app_version\"}'", "invalid command message"),
            ("'{\"id\":9001,\"cmd\":\"' + 'x'.repeat(1e6) + '\"}'", "invalid command message"),
        ]
        for text, error in cases:
            with self.subTest(text[:60]):
                self.assertEqual(self.raw_call(text), {"id": 9001, "err": error})
        self.assert_still_serving()


if __name__ == "__main__":
    unittest.main(verbosity=2)
