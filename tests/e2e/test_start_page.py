"""The start page of window main against the stub CRM: reaching the CRM,
the offline screen and its retry, its buttons and keys, its languages, its
layout in a small window, and what it loads."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import screenshots  # noqa: E402
from harness import START_PAGE, x11  # noqa: E402

harness.enter_namespaces()

CRM_ROOT = "https://127.0.0.1:8443/"
UNREACHABLE = "CRM is unreachable. Check your connection."
UNAVAILABLE = "CRM is temporarily unavailable"
SUPPORT_CHAT = "https://t.me/zavo_support"
OFFICIAL_CHANNEL = "https://t.me/zavo_crm"

OFFLINE_TEXTS = {
    "ru": ("Нет подключения к интернету",
           "ZAVO CRM не может подключиться к 127.0.0.1. Проверьте Wi\u2011Fi или кабель и нажмите"
           " «Попробовать снова». Настройки принтера доступны без интернета."),
    "am": ("Ինտերնետ կապ չկա",
           "ZAVO CRM-ը չի կարող միանալ 127.0.0.1-ին։ Ստուգեք Wi\u2011Fi-ը կամ մալուխը և սեղմեք"
           " «Փորձել կրկին»։ Տպիչի կարգավորումները հասանելի են առանց ինտերնետի։"),
    "en": ("No internet connection",
           "ZAVO CRM cannot reach 127.0.0.1. Check Wi\u2011Fi or the cable and press Try again."
           " Printer settings are available offline."),
}
DOCUMENT_LANGUAGE = {"ru": "ru", "am": "hy", "en": "en"}
FAILURE = {"ru": "Не удалось выполнить действие", "en": "Could not complete the action"}


def setUpModule():
    harness.session()


def shown(app):
    return app.eval("""
        const text = (id) => document.getElementById(id)?.textContent;
        const retry = document.getElementById('retry');
        return {title: text('title'), hint: text('hint'), status: text('status'),
                statusStyle: document.getElementById('status')?.className,
                offline: !!document.querySelector('#icon.bad'), lang: document.documentElement.lang,
                retry: retry && [retry.disabled, retry.textContent],
                fullscreen: text('fullscreen')};""")


def wait_offline(app, timeout=20):
    return harness.wait_until(lambda: (s := shown(app))["offline"] and s, timeout,
                              "the offline screen")


def click(display, app, wid, element_id):
    """A real mouse click in the middle of the element, as a person makes it."""
    box = app.eval(f"""
        const r = document.getElementById({element_id!r}).getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2, innerWidth, innerHeight];""")
    x, y, width, height = box
    g = x11.geometry(display, wid)
    # The web view fills the window below the menu bar.
    screen_x = g.x + (g.width - width) + x
    screen_y = g.y + (g.height - height) + y
    subprocess.run(["xdotool", "mousemove", str(int(screen_x)), str(int(screen_y)), "click", "1"],
                   check=True, timeout=15, env={"DISPLAY": display, "PATH": "/usr/bin:/bin"})


def press(display, wid, keys):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(wid), "key", "--clearmodifiers", keys],
                   check=True, timeout=15, env={"DISPLAY": display, "PATH": "/usr/bin:/bin"})


def stop_app(app):
    """Ends one of several apps of a test, so that the next one starts afresh."""
    app.stop()
    if os.path.lexists(harness.SINGLE_INSTANCE_SOCKET):
        os.unlink(harness.SINGLE_INSTANCE_SOCKET)


class StartPageCase(harness.AppTestCase):
    def start_app(self, auth, locale=None, **kwargs):
        self.session.crm.set_auth(auth)
        app = self.new_app(start=False, **kwargs)
        if locale:
            screenshots.save_locale(app, locale)
        app.start()
        self.display = self.session.desktop.display
        self.wid = harness.wait_until(lambda: x11.find_windows(self.display, "ZAVO CRM"), 10,
                                      "an X window titled ZAVO CRM")[0]
        harness.wait_until(lambda: app.window("main")["maximized"], 10, "main maximized")
        return app

    def auth_requests(self):
        return len(self.session.crm.requests("/auth"))


class ConnectTest(StartPageCase):
    def test_reaches_the_crm_when_auth_answers_2xx(self):
        for status in (200, 204):
            with self.subTest(status=status):
                app = self.start_app(status)
                app.wait_page(CRM_ROOT)
                self.assertEqual(app.eval("return document.getElementById('crm-stub').textContent"),
                                 "CRM stub")
                stop_app(app)

    def test_offline_screen_retry_and_its_error(self):
        app = self.start_app(503)
        app.wait_page(START_PAGE)
        state = wait_offline(app)
        self.assertEqual((state["title"], state["hint"]), OFFLINE_TEXTS["ru"])
        self.assertEqual(state["status"], "")  # the first attempt fails silently

        # A retry that hangs: the button is busy, and a second click sends nothing.
        self.session.crm.set_auth("hang")
        before = self.auth_requests()
        click(self.display, app, self.wid, "retry")
        busy = harness.wait_until(lambda: (s := shown(app))["retry"][0] and s, 10, "retry busy")
        self.assertEqual(busy["retry"], [True, "Подождите…"])
        self.assertEqual(busy["title"], "Подключение к CRM…")
        self.assertEqual(busy["hint"], OFFLINE_TEXTS["ru"][1])
        harness.wait_until(lambda: self.auth_requests() == before + 1, 10, "the retry's probe")
        click(self.display, app, self.wid, "retry")
        failed = harness.wait_until(lambda: (s := shown(app))["status"] and s, 20,
                                    "the retry to fail")
        self.assertEqual(self.auth_requests(), before + 1)
        self.assertEqual(failed["status"], f"{FAILURE['ru']}: {UNREACHABLE}")
        self.assertEqual(failed["statusStyle"], "status error")
        self.assertEqual(failed["retry"], [False, "Попробовать снова"])
        self.assertTrue(failed["offline"])

        # A CRM that answers with an error status is reported with its own text.
        self.session.crm.set_auth(503)
        click(self.display, app, self.wid, "retry")
        harness.wait_until(lambda: shown(app)["status"] == f"{FAILURE['ru']}: {UNAVAILABLE}", 20,
                           "the second retry to fail")

        # And once the CRM is back, the next try opens it.
        self.session.crm.set_auth(200)
        click(self.display, app, self.wid, "retry")
        app.wait_page(CRM_ROOT)

    def test_languages(self):
        for locale in ("am", "en"):
            with self.subTest(locale=locale):
                app = self.start_app(503, locale)
                state = wait_offline(app)
                self.assertEqual(state["lang"], DOCUMENT_LANGUAGE[locale])
                self.assertEqual((state["title"], state["hint"]), OFFLINE_TEXTS[locale])
                stop_app(app)


class ButtonsTest(StartPageCase):
    def test_full_screen_button_and_f11(self):
        app = self.start_app(503, "en")
        wait_offline(app)
        self.assertEqual(shown(app)["fullscreen"], "Full screen")
        click(self.display, app, self.wid, "fullscreen")
        harness.wait_until(lambda: shown(app)["fullscreen"] == "Exit full screen", 10,
                           "the caption after the button")
        harness.wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in x11.wm_state_atoms(self.display, self.wid),
                           10, "full screen")
        # Leaving with F11: the caption follows through the resize rule.
        press(self.display, self.wid, "F11")
        harness.wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in x11.wm_state_atoms(self.display, self.wid),
                           10, "full screen left")
        harness.wait_until(lambda: shown(app)["fullscreen"] == "Full screen", 10,
                           "the caption after F11")

    def test_support_links_and_quit(self):
        folder = tempfile.mkdtemp(prefix="zavo-opener-")
        self.addCleanup(shutil.rmtree, folder, True)
        program, record = harness.make_opener_recorder(folder)
        app = self.start_app(503, opener=program)
        wait_offline(app)
        click(self.display, app, self.wid, "channel")
        harness.wait_until(lambda: record.exists() and record.read_text().split() == [OFFICIAL_CHANNEL],
                           10, "the official channel to open")
        click(self.display, app, self.wid, "support")
        harness.wait_until(lambda: record.read_text().split() == [OFFICIAL_CHANNEL, SUPPORT_CHAT],
                           10, "the support chat to open")
        self.assertEqual(shown(app)["status"], "")
        click(self.display, app, self.wid, "quit")
        self.assertEqual(app.wait_exit(15), 0)

    def test_settings_button_and_key_send_the_locale(self):
        app = self.start_app(503, "en")
        wait_offline(app)
        app.request({"op": "clear_calls"})
        click(self.display, app, self.wid, "settings")
        # The menu's own shortcut takes a real Ctrl+","; the page's handler
        # is for the web view's key events, so it gets one directly.
        app.eval("document.body.dispatchEvent(new KeyboardEvent('keydown',"
                 " {key: ',', ctrlKey: true, bubbles: true, cancelable: true})); return true")

        def sent():
            calls = app.request({"op": "calls", "label": "main"})["value"]
            return [c["args"] for c in calls if c["command"] == "open_settings"]

        harness.wait_until(lambda: len(sent()) == 2, 10, f"two open_settings calls, not {sent()}")
        self.assertEqual(sent(), [{"locale": "en"}, {"locale": "en"}])


class PagePolicyTest(StartPageCase):
    def test_loads_only_its_own_files(self):
        app = self.start_app(503, "am")
        wait_offline(app)
        loaded = app.eval("""
            await document.fonts.ready;
            const fontSources = [];
            for (const sheet of document.styleSheets) {
              for (const rule of sheet.cssRules) {
                if (rule instanceof CSSFontFaceRule) {
                  const src = rule.style.getPropertyValue('src');
                  for (const m of src.matchAll(/url\\(["']?([^"')]+)/g)) fontSources.push(new URL(m[1], sheet.href).href);
                }
              }
            }
            return {
              scripts: [...document.scripts].map(s => [s.type, s.src, s.textContent.trim()]),
              styles: [...document.styleSheets].map(s => s.href),
              fontSources,
              fontsLoaded: [...document.fonts].filter(f => f.status === 'loaded').length,
              linked: [...document.querySelectorAll('[src], [href]')].map(e => e.src || e.href),
            };""")
        self.assertEqual(len(loaded["scripts"]), 1, loaded["scripts"])
        kind, src, inline = loaded["scripts"][0]
        self.assertEqual((kind, inline), ("module", ""))
        self.assertRegex(src, r"^zavo://localhost/assets/index-[\w-]+\.js$")
        self.assertEqual(len(loaded["styles"]), 1)
        self.assertRegex(loaded["styles"][0], r"^zavo://localhost/assets/index-[\w-]+\.css$")
        self.assertEqual(sorted(loaded["fontSources"]), sorted(
            f"zavo://localhost/fonts/{name}.woff2"
            for name in ("latin", "latin-ext", "cyrillic", "cyrillic-ext")))
        self.assertGreaterEqual(loaded["fontsLoaded"], 1)
        for url in loaded["linked"]:
            self.assertTrue(url.startswith("zavo://localhost/"), url)
        # The only traffic to the CRM is the shell's own probe.
        self.assertEqual({(r.method, r.path) for r in self.session.crm.requests()}, {("GET", "/auth")})


class SmallWindowTest(harness.AppTestCase):
    """The start page on a 600 x 600 screen, where the window is smaller still."""

    @classmethod
    def setUpClass(cls):
        harness.session()
        cls.desktop = harness.Desktop(screenshots.SIZES["small"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def test_nothing_overflows_or_clips_in_any_language(self):
        self.session.crm.set_auth(503)
        for locale in ("ru", "am", "en"):
            with self.subTest(locale=locale):
                app, _ = screenshots.start_on(self.desktop, locale)
                self._apps.append(app)
                self.addCleanup(stop_app, app)
                state = wait_offline(app)
                self.assertEqual(state["title"], OFFLINE_TEXTS[locale][0])
                size = app.eval("return [innerWidth, innerHeight]")
                self.assertTrue(size[0] <= 600 and size[1] <= 600, size)
                self.assertEqual(screenshots.layout_faults(app), [])
                # Large buttons take the full row.
                widths = app.eval("return ['retry', 'quit'].map(id =>"
                                  " document.getElementById(id).getBoundingClientRect().width)")
                self.assertTrue(all(w >= size[0] - 2 * 20 - 1 for w in widths), (widths, size))
                # A failed retry's error, two lines in Russian and Armenian, still
                # leaves every line, the version last, inside the window.
                self.session.crm.stop()
                try:
                    app.eval("document.getElementById('retry').click(); return true")
                    state = harness.wait_until(lambda: (s := shown(app))["status"] and s, 15, "the retry's error")
                finally:
                    self.session.crm.start()
                self.assertTrue(state["status"].endswith(UNREACHABLE), state)
                lines = app.eval("const s = document.getElementById('status');"
                                 " return Math.round(s.getBoundingClientRect().height"
                                 " / parseFloat(getComputedStyle(s).lineHeight))")
                self.assertEqual(lines, 1 if locale == "en" else 2)
                self.assertEqual(screenshots.layout_faults(app), [])
            stop_app(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
