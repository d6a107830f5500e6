"""The bridge script of window main: the page API it gives the CRM page, the
arguments it sends for the page's calls, its keys and its offline handler.

What reaches the native side is read from the test build's record of the
calls that passed the permission check, so these tests hold whether or not
the command behind a call exists in the build yet.
"""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE, VERSION, x11  # noqa: E402

harness.enter_namespaces()

CRM_PAGE = "https://127.0.0.1:8443/"
API_MEMBERS = ["autoPrintNote", "getAppVersion", "isFullscreen", "openExternal", "openSettings",
               "printReceipt", "printStatus", "toggleFullscreen"]

# A CRM page whose own first script looks for the page API and tries to
# replace it before anything else of the page runs.
EARLY_PAGE = """<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>CRM</title>
<script>
  window.seenAtStart = [typeof window.electronAPI, typeof window.zavoNative];
  try { Object.defineProperty(window, 'electronAPI', { value: {} }); window.redefined = 'yes'; }
  catch (e) { window.redefined = e.name; }
</script></head><body>CRM</body></html>"""


def setUpModule():
    harness.session()


def sent(app, command):
    """Arguments of each call of command that window main sent, oldest first."""
    answer = app.request({"op": "calls", "label": "main"})
    if not answer.get("ok"):
        raise AssertionError(f"the build records no calls: {answer}")
    return [call["args"] for call in answer["value"] if call["command"] == command]


def clear_sent(app):
    app.request({"op": "clear_calls"})


def press(display, wid, keys):
    """A real key press on the X display, into the focused window."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(wid), "key", "--clearmodifiers", keys],
                   check=True, timeout=15, env={"DISPLAY": display, "PATH": "/usr/bin:/bin"})


# Records each key press as the page sees it in the capture phase on the
# window, right after the bridge script's own listener there: whether that
# listener cancelled the key's default action shows in defaultPrevented.
WATCH_KEYS = """
    window.keysSeen = [];
    window.addEventListener('keydown', (e) => {
      if (e.key !== 'Control') keysSeen.push([e.key, e.defaultPrevented]);
    }, true);
    return true;"""


class CrmPageCase(harness.AppTestCase):
    page = CRM_PAGE

    def setUp(self):
        super().setUp()
        self.add_routes(self.session.crm)
        self.app = self.new_app()
        self.app.wait_page(START_PAGE)
        self.app.navigate(self.page)
        self.app.wait_page(self.page)
        clear_sent(self.app)

    def add_routes(self, crm):
        """Pages of the stub CRM that the test needs besides its start page."""

    def call_api(self, expression, timeout=10):
        """Runs an expression that yields a promise; returns how it settled."""
        return self.app.eval(f"""
            try {{ return {{ resolved: await ({expression}) }}; }}
            catch (e) {{ return {{ rejected: e, isText: typeof e === 'string' }}; }}""", timeout=timeout)

    def main_window_id(self):
        display = self.session.desktop.display
        return harness.wait_until(lambda: x11.find_windows(display, "ZAVO CRM"), 10, "window main")[0]


class PageApiTest(CrmPageCase):
    page = CRM_PAGE + "early"

    def add_routes(self, crm):
        crm.set_route("/early", EARLY_PAGE)

    def test_defined_before_page_scripts_and_fixed(self):
        state = self.app.eval("""
            const original = window.electronAPI;
            window.electronAPI = { printReceipt: () => 'fake' };
            electronAPI.extra = 1;
            delete window.zavoNative;
            zavoNative.platform = 'other';
            let strictAssign = 'assigned';
            try { (() => { 'use strict'; window.electronAPI = {}; })(); } catch (e) { strictAssign = e.name; }
            const describe = (name) => {
              const d = Object.getOwnPropertyDescriptor(window, name);
              return [d.writable, d.enumerable, d.configurable];
            };
            return {
              seenAtStart, redefined, strictAssign,
              same: window.electronAPI === original,
              frozen: [Object.isFrozen(electronAPI), Object.isFrozen(zavoNative)],
              descriptors: [describe('electronAPI'), describe('zavoNative')],
              listed: Object.keys(window).filter((k) => k === 'electronAPI' || k === 'zavoNative'),
              members: Object.keys(electronAPI).sort(),
              functions: Object.values(electronAPI).every((f) => typeof f === 'function'),
              extra: 'extra' in electronAPI,
              native: JSON.stringify(zavoNative),
            };""")
        self.assertEqual(state["seenAtStart"], ["object", "object"])
        self.assertEqual(state["redefined"], "TypeError")
        self.assertEqual(state["strictAssign"], "TypeError")
        self.assertTrue(state["same"])
        self.assertEqual(state["frozen"], [True, True])
        self.assertEqual(state["descriptors"], [[False, False, False]] * 2)
        self.assertEqual(state["listed"], [])
        self.assertEqual(state["members"], API_MEMBERS)
        self.assertTrue(state["functions"])
        self.assertFalse(state["extra"])
        # Key order as the native info is written.
        self.assertEqual(state["native"], json.dumps({"platform": "linux", "version": VERSION},
                                                     separators=(",", ":")))

    def test_page_api_is_gone_after_navigating_to_the_start_page(self):
        self.app.navigate(START_PAGE)
        self.app.wait_page(START_PAGE)
        self.assertEqual(self.app.eval(
            "return [typeof window.electronAPI, typeof window.zavoNative,"
            " 'electronAPI' in window, 'zavoNative' in window]"),
            ["undefined", "undefined", False, False])


class MembersTest(CrmPageCase):
    def test_members_call_their_commands(self):
        cases = [  # member call -> (command, arguments sent)
            ("electronAPI.printStatus()", "print_status", {}),
            ("electronAPI.getAppVersion()", "get_app_version", {}),
            ("electronAPI.isFullscreen()", "is_fullscreen", {}),
            ("electronAPI.toggleFullscreen()", "toggle_fullscreen", {}),
            ("electronAPI.openExternal(12345)", "open_external", {"url": "12345"}),
            ("electronAPI.openExternal(new URL('https://127.0.0.1:8443/a?b'))", "open_external",
             {"url": "https://127.0.0.1:8443/a?b"}),
            ("electronAPI.openExternal()", "open_external", {"url": "undefined"}),
            ("electronAPI.openExternal('https://127.0.0.1:8443/\\uD800')", "open_external",
             {"url": "https://127.0.0.1:8443/\ufffd"}),
        ]
        for expression, command, args in cases:
            with self.subTest(expression):
                clear_sent(self.app)
                outcome = self.call_api(expression)
                self.assertEqual(sent(self.app, command), [args])
                if "rejected" in outcome:  # the command's error text, unchanged
                    self.assertTrue(outcome["isText"], outcome)
        self.assertEqual(self.call_api("electronAPI.getAppVersion()"), {"resolved": VERSION})

    def test_auto_print_note_arguments(self):
        cases = [  # note given by the page -> note sent
            ("{reason: 'taken'}", {"key": "", "reason": "taken"}),
            ("null", {"key": "", "reason": ""}),
            ("'order-1'", {"key": "", "reason": ""}),
            ("{key: 0, reason: NaN, label: 7, detail: null}", {"key": "", "reason": ""}),
            ("{key: false, reason: true, label: '', detail: ''}",
             {"key": "", "reason": "true", "label": "", "detail": ""}),
            ("{key: 12345, reason: 'taken', label: 'L'.repeat(20), detail: 'D'.repeat(200), x: 1}",
             {"key": "12345", "reason": "taken", "label": "L" * 16, "detail": "D" * 160}),
            ("{key: 'k\\uDC00', reason: 'taken', detail: 'D'.repeat(159) + '\\u{1F600}'}",
             {"key": "k\ufffd", "reason": "taken", "detail": "D" * 159 + "\ufffd"}),
        ]
        for note, expected in cases:
            with self.subTest(note):
                clear_sent(self.app)
                outcome = self.call_api(f"electronAPI.autoPrintNote({note})")
                self.assertEqual(sent(self.app, "auto_print_note"), [{"note": expected}])
                if "rejected" in outcome:  # the command's error text, unchanged
                    self.assertTrue(outcome["isText"], outcome)
                else:
                    self.assertEqual(outcome, {"resolved": None})

    def test_print_options_are_filtered(self):
        body = "<!doctype html><html><head></head><body><p>Total 1200</p></body></html>"
        cases = [  # options given by the page -> options sent
            ("{kind: 'kitchen', jobKey: 'order-1:kitchen', auto: 'true',"
             " label: 'Table 12 - window seat', extra: 1}",
             {"kind": "kitchen", "jobKey": "order-1:kitchen", "label": "Table 12 - windo"}),
            ("{kind: 'receipt', jobKey: '', auto: true, label: ''}",
             {"kind": "receipt", "jobKey": "", "auto": True, "label": ""}),
            ("{kind: 'Kitchen', jobKey: 42, auto: 1, label: null}", {}),
            ("null", {}),
            ("undefined", {}),
            ("'kitchen'", {}),
            ("['kitchen']", {}),
            # A cut through a surrogate pair keeps 16 units without a lone half.
            ("{label: 'A'.repeat(15) + '\\u{1F600}'}", {"label": "A" * 15 + "\ufffd"}),
            ("{label: '\\u{1F600}'.repeat(8) + 'x'}", {"label": "\U0001F600" * 8}),
            # A lone surrogate half cannot reach the application as text.
            ("{jobKey: 'order-1\\uD800'}", {"jobKey": "order-1\ufffd"}),
        ]
        for options, expected in cases:
            with self.subTest(options):
                clear_sent(self.app)
                outcome = self.call_api(f"electronAPI.printReceipt('<p>Total 1200</p>', {options})")
                self.assertEqual(sent(self.app, "print_receipt"),
                                 [{"html": body, "options": expected}])
                answer = outcome["resolved"]  # never rejects
                if not answer["ok"]:
                    self.assertIsInstance(answer["error"], str)

    def test_print_failures_are_answered_not_thrown(self):
        cases = [  # call -> answer; nothing reaches the application
            ("electronAPI.printReceipt('<img src=/a.png>'.repeat(11))",
             {"ok": False, "error": "Error: Too many receipt images"}),
            ("electronAPI.printReceipt('', { get kind() { throw new RangeError('no kind'); } })",
             {"ok": False, "error": "RangeError: no kind"}),
        ]
        for expression, answer in cases:
            with self.subTest(expression):
                self.assertEqual(self.call_api(expression), {"resolved": answer})
        self.assertEqual(sent(self.app, "print_receipt"), [])

    def test_settings_locale_is_the_shown_one(self):
        cases = [  # (stored "crm-locale", document lang attribute) -> locale sent
            ((None, "hy"), "am"),
            ((None, "HY"), "am"),
            ((None, "en"), "en"),
            ((None, "en-US"), "ru"),
            ((None, ""), "ru"),
            ((None, None), "ru"),
            (("en", "hy"), "en"),
            (("am", None), "am"),
            (("fr", "hy"), "am"),
            (("EN", "en"), "en"),
        ]
        for (stored, lang), locale in cases:
            with self.subTest(stored=stored, lang=lang):
                clear_sent(self.app)
                self.app.eval(f"""
                    const stored = {json.dumps(stored)}, lang = {json.dumps(lang)};
                    if (stored === null) localStorage.removeItem('crm-locale');
                    else localStorage.setItem('crm-locale', stored);
                    if (lang === null) document.documentElement.removeAttribute('lang');
                    else document.documentElement.setAttribute('lang', lang);
                    return true;""")
                self.call_api("electronAPI.openSettings()")
                self.assertEqual(sent(self.app, "open_settings"), [{"locale": locale}])


class KeysTest(CrmPageCase):
    def setUp(self):
        super().setUp()
        self.app.eval("localStorage.removeItem('crm-locale');"
                      " document.documentElement.setAttribute('lang', 'hy');" + WATCH_KEYS)
        self.display, self.wid = self.session.desktop.display, self.main_window_id()

    def keys_seen(self, count, what):
        return harness.wait_until(lambda: (seen := self.app.eval("return keysSeen")) and len(seen) >= count
                                  and seen, 5, what)

    def test_f11_switches_full_screen(self):
        press(self.display, self.wid, "F11")
        press(self.display, self.wid, "x")
        self.assertEqual(self.keys_seen(2, "F11 and x in the page"), [["F11", True], ["x", False]])
        self.assertEqual(sent(self.app, "toggle_fullscreen"), [{}])

    def test_ctrl_comma_opens_settings_in_the_shown_language(self):
        press(self.display, self.wid, "ctrl+comma")
        self.keys_seen(1, "Ctrl+, in the page, before any menu shortcut of the window takes it")
        press(self.display, self.wid, "ctrl+period")
        self.assertEqual(self.keys_seen(2, "Ctrl+. in the page"), [[",", True], [".", False]])
        self.assertEqual(sent(self.app, "open_settings"), [{"locale": "am"}])


class StartPageTest(harness.AppTestCase):
    def test_no_page_api_and_no_key_handling_on_the_start_page(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        self.assertEqual(app.eval("return [typeof window.electronAPI, typeof window.zavoNative]"),
                         ["undefined", "undefined"])
        app.eval(WATCH_KEYS)
        display = self.session.desktop.display
        wid = harness.wait_until(lambda: x11.find_windows(display, "ZAVO CRM"), 10, "main")[0]
        press(display, wid, "F11")
        # The start page has key handling of its own, later in the event's path.
        seen = harness.wait_until(lambda: app.eval("return keysSeen"), 10, "F11 in the page")
        self.assertEqual(seen, [["F11", False]])


class OfflineTest(CrmPageCase):
    def test_offline_event_asks_for_the_start_page(self):
        self.app.eval("window.dispatchEvent(new Event('offline')); return true")
        harness.wait_until(lambda: sent(self.app, "open_offline"), 10, "open_offline")
        self.assertEqual(sent(self.app, "open_offline"), [{}])

    def test_network_loss_returns_to_the_start_page(self):
        probe = self.call_api("Promise.resolve(navigator.onLine)")
        self.assertEqual(probe, {"resolved": True})
        # Taking away the namespace's default routes is what the browser sees
        # as going offline.
        for family in ("-4", "-6"):
            subprocess.run(["ip", family, "route", "del", "default", "dev", "lo"], timeout=10,
                           stderr=subprocess.DEVNULL)
            self.addCleanup(subprocess.run, ["ip", family, "route", "add", "default", "dev", "lo"],
                            timeout=10, stderr=subprocess.DEVNULL)
        harness.wait_until(lambda: sent(self.app, "open_offline"), 15, "open_offline after the route is gone")
        if not self._navigated_back(timeout=5):
            missing = self.app.eval("return await window.__ZAVO_IPC__.invoke('open_offline')"
                                    ".then(() => 'ok', (e) => String(e))")
            if "not found" in missing:
                self.skipTest("open_offline is not in this build yet")
            self.fail(f"window main stayed on the CRM page; open_offline answers {missing!r}")

    def _navigated_back(self, timeout):
        try:
            self.app.wait_page(START_PAGE, timeout=timeout)
            return True
        except AssertionError:
            return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
