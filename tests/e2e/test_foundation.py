"""Start-up, single instance, window main, the start log line, exit, and the
limits that the command permissions and the page security policy put on pages."""

import datetime
import glob
import json
import os
import pathlib
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import SINGLE_INSTANCE_SOCKET, START_PAGE, VERSION, x11  # noqa: E402

harness.enter_namespaces()

STARTED_LINE = re.compile(
    r"^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[INFO\]\[zavo_crm_lib\] "
    + re.escape(f"ZAVO CRM {VERSION} started") + r"$", re.MULTILINE)
BACKGROUND = (0x21, 0x21, 0x21)


def setUpModule():
    harness.session()  # fails once, clearly, when the test build is missing


def assert_started_line(test, text, app, where):
    """The start line is present once, in local time of the app's zone."""
    found = STARTED_LINE.findall(text)
    test.assertEqual(len(found), 1, f"start line in {where}:\n{text[-2000:]}")
    logged = datetime.datetime.strptime(" ".join(found[0]), "%Y-%m-%d %H:%M:%S")
    local_start = datetime.datetime.fromtimestamp(
        app.started_at + harness.UTC_OFFSET_SECONDS, datetime.timezone.utc).replace(tzinfo=None)
    offset = (logged - local_start).total_seconds()
    test.assertTrue(-2 <= offset <= 60, f"logged {logged}, started {local_start} local time")


class MainWindowTest(harness.AppTestCase):
    """One app, looked at from outside: X server, screen, log file, page."""

    def setUp(self):
        super().setUp()
        self.app = self.new_app()
        self.app.wait_page(START_PAGE)
        self.display = self.session.desktop.display
        self.wid = harness.wait_until(lambda: x11.find_windows(self.display, "ZAVO CRM"), 10,
                                      "an X window titled ZAVO CRM")[0]

    def test_timers_keep_their_rate_while_minimized(self):
        x11.minimize(self.display, self.wid)
        harness.wait_until(lambda: self.app.eval("return document.visibilityState") == "hidden", 10,
                           "the page to be hidden")
        ticks = self.app.eval("""
            let ticks = 0;
            const timer = setInterval(() => ticks++, 20);
            await new Promise((done) => setTimeout(done, 1000));
            clearInterval(timer);
            return ticks;""")
        # A throttled hidden page gets about one tick a second.
        self.assertGreater(ticks, 25)

    def test_main_is_maximized_on_start_page(self):
        (main,) = self.app.windows()
        self.assertEqual((main["label"], main["url"], main["title"]), ("main", START_PAGE, "ZAVO CRM"))
        self.assertTrue(main["visible"])
        self.assertFalse(main["fullscreen"])
        harness.wait_until(lambda: self.app.window("main")["maximized"], 10, "main maximized")
        # The window manager gave it the screen less its own decorations.
        width, height = harness.SCREEN
        geometry = harness.wait_until(
            lambda: (g := x11.geometry(self.display, self.wid)).height > height - 80 and g, 10,
            "main to fill the screen")
        self.assertGreaterEqual(geometry.width, width - 10)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", x11.wm_state_atoms(self.display, self.wid))
        main = self.app.window("main")
        self.assertEqual((main["width"], main["height"]), (geometry.width, geometry.height))
        self.assertIsInstance(main["loaded_ms"], (int, float))

    def test_window_and_view_background(self):
        # With the page's own background cleared and its content hidden, what
        # shows is the web view's background, itself over the window's.
        self.app.eval("for (const e of [document.documentElement, document.body])"
                      " e.style.setProperty('background', 'transparent', 'important');"
                      " document.body.style.setProperty('visibility', 'hidden', 'important');"
                      " await new Promise(r => requestAnimationFrame(() => setTimeout(r, 300)));"
                      " return true")
        self.screenshot("background")
        g = x11.geometry(self.display, self.wid)
        screen = x11.Screen.capture(self.display)
        for x, y in [(g.x + 4, g.y + 4), (g.x + g.width // 2, g.y + g.height // 2),
                     (g.x + g.width - 5, g.y + g.height - 5)]:
            self.assertEqual(screen.pixel(x, y), BACKGROUND, f"pixel at {x},{y}")

    def test_menu_bar_is_drawn_in_the_dark_theme(self):
        # The dark theme writes the menu titles light on the dark window; the
        # light one would write them dark on it.
        def brightest_in_menu_bar():
            g = x11.geometry(self.display, self.wid)
            screen = x11.Screen.capture(self.display)
            return max(sum(screen.pixel(x, y)) / 3 for x in range(g.x, g.x + 200) for y in range(g.y, g.y + 20))

        harness.wait_until(lambda: brightest_in_menu_bar() > 180, 10, "light menu titles")

    def test_start_is_logged_to_file(self):
        text = harness.wait_until(
            lambda: self.app.log_path.exists() and self.app.log_path.read_text(), 10,
            "the log file")
        assert_started_line(self, text, self.app, "zavo-crm.log")

    def test_update_libraries_wait_for_an_update(self):
        # The archive and signature libraries serve an update alone: the
        # started application has not loaded them.
        maps = pathlib.Path(f"/proc/{self.app.proc.pid}/maps").read_text()
        for library in ("/libarchive.so", "/libsodium.so"):
            self.assertNotIn(library, maps)

    def test_local_page_reads_version(self):
        self.assertEqual(self.app.invoke("get_app_version"), {"ok": True, "value": VERSION})
        # The page's own bundled script asked for it too and shows it.
        shown = harness.wait_until(
            lambda: self.app.eval("return document.getElementById('version')?.textContent"), 10,
            "the version element to be filled")
        self.assertIn(VERSION, shown)

    def test_inline_script_is_blocked(self):
        outcome = self.app.eval("""
            const violations = [];
            document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = 1';
            document.head.append(s);
            await new Promise(r => setTimeout(r, 300));
            return {ran: !!window.__inlineRan, violations};
        """)
        self.assertFalse(outcome["ran"])
        self.assertTrue(any(v.startswith("script-src") for v in outcome["violations"]), outcome)

    def test_images_only_from_allowed_origins(self):
        crm = self.session.crm
        crm.set_route("/pixel.png", harness.tiny_png(), content_type="image/png")
        stamp = time.monotonic_ns()
        cases = {  # image source -> what the page gets
            f"https://127.0.0.1:8443/pixel.png?{stamp}": "loaded",   # the CRM origin
            f"https://localhost:8443/pixel.png?{stamp}": "blocked",  # same server, other origin
        }
        for src, expected in cases.items():
            with self.subTest(src=src):
                got = self.app.eval(f"""
                    return await new Promise(resolve => {{
                        const img = new Image();
                        img.onload = () => resolve('loaded');
                        img.onerror = () => resolve('blocked');
                        setTimeout(() => resolve('no answer'), 8000);
                        img.src = {json.dumps(src)};
                    }});""", timeout=15)
                self.assertEqual(got, expected)
        hosts = [r.host for r in crm.requests("/pixel.png")]
        self.assertEqual(hosts, ["127.0.0.1:8443"])


class RenderingTest(harness.AppTestCase):
    """Where GL has no GPU behind it, every web view paints in software, and the
    log says which way was chosen and why."""

    def test_choice_is_logged(self):
        gpu = any(os.access(node, os.R_OK | os.W_OK) for node in glob.glob("/dev/dri/renderD*"))
        software = "[INFO][zavo_platform::rendering] web views paint in software (hardware acceleration never): "
        default = "[INFO][zavo_platform::rendering] web views keep the default hardware acceleration: GPU render node"
        cases = [  # LIBGL_ALWAYS_SOFTWARE -> what the log line holds
            ("1", software + "LIBGL_ALWAYS_SOFTWARE is set"),
            ("0", default if gpu else software + "no GPU render node this user may open"),
            (None, default if gpu else software + "no GPU render node this user may open"),
        ]
        for value, expected in cases:
            with self.subTest(LIBGL_ALWAYS_SOFTWARE=value):
                app = self.new_app(start=False)
                app.env.pop("LIBGL_ALWAYS_SOFTWARE", None)
                if value is not None:
                    app.env["LIBGL_ALWAYS_SOFTWARE"] = value
                app.start()
                app.wait_page(START_PAGE)
                lines = [line for line in app.stdout_text().splitlines() if "zavo_platform::rendering" in line]
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(expected, lines[0])
                self.assertEqual(app.quit(), 0)


    def test_web_processes_inherit_the_software_choice(self):
        # GTK and WebKit are told before they start; a value the user set stays.
        app = self.new_app(start=False)
        app.env["GDK_GL"] = "gles"
        app.start()
        app.wait_page(START_PAGE)
        # The start page's process and, once it has loaded, the receipts' own.
        webs = harness.wait_until(lambda: len(child_processes(app.proc.pid, "WebKitWebProcess")) == 2
                                  and child_processes(app.proc.pid, "WebKitWebProcess"), 10, "the web processes")
        for web in webs:
            environment = process_environment(web)
            self.assertEqual(environment.get("WEBKIT_DISABLE_COMPOSITING_MODE"), "1")
            self.assertEqual(environment.get("GDK_GL"), "gles")


def child_processes(pid, program):
    """The children of pid running the named program, from /proc."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
            argv0 = pathlib.Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0", 1)[0]
        except OSError:
            continue
        # The parent's id follows the last ")" (the command name may hold one).
        parent = int(stat.rsplit(")", 1)[1].split()[1])
        if parent == pid and os.path.basename(argv0.decode(errors="replace")) == program:
            found.append(int(entry))
    return found


def process_environment(pid):
    raw = pathlib.Path(f"/proc/{pid}/environ").read_bytes()
    pairs = [item.decode(errors="replace").partition("=") for item in raw.split(b"\0") if item]
    return {key: value for key, _, value in pairs}


class CrmPageTest(harness.AppTestCase):
    """Window main showing the (stub) CRM: what that page may and may not call."""

    def setUp(self):
        super().setUp()
        self.app = self.new_app()
        self.app.wait_page(START_PAGE)
        self.app.navigate("https://127.0.0.1:8443/")
        self.app.wait_page("https://127.0.0.1:8443/")

    def test_crm_page_reads_version(self):
        self.assertEqual(self.app.invoke("get_app_version"), {"ok": True, "value": VERSION})

    def test_local_only_commands_are_refused_by_the_permissions(self):
        # The permission table refuses these before any command body runs, so
        # the text is the refusal, not the body's "Forbidden" nor an argument error.
        for command in ["quit_app", "get_config", "set_config", "open_crm", "check_update",
                        "scan_printers"]:
            with self.subTest(command=command):
                outcome = self.app.invoke(command, {})
                self.assertFalse(outcome["ok"], outcome)
                self.assertNotEqual(outcome["error"], "Forbidden")
                self.assertNotIn("invalid args", outcome["error"])
        self.assertTrue(self.app.running())
        self.assertEqual(self.app.eval("return location.href"), "https://127.0.0.1:8443/")


class SingleInstanceTest(harness.AppTestCase):
    def test_second_launch_hands_over_and_exits(self):
        first = self.new_app()
        first.wait_page(START_PAGE)
        display = self.session.desktop.display
        wid = harness.wait_until(lambda: x11.find_windows(display, "ZAVO CRM"), 10, "main")[0]
        x11.minimize(display, wid)
        harness.wait_until(lambda: "_NET_WM_STATE_HIDDEN" in x11.wm_state_atoms(display, wid),
                           10, "main minimized")
        # The second process must leave before it reads or creates anything
        # in its configuration directory.
        elsewhere = first.root / "second-config"
        second = first.launch_again(timeout=15, XDG_CONFIG_HOME=elsewhere)
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
        self.assertFalse(elsewhere.exists())
        harness.wait_until(
            lambda: "_NET_WM_STATE_HIDDEN" not in x11.wm_state_atoms(display, wid)
            and x11.active_window(display) == wid, 10, "main shown again and focused")
        self.assertEqual([w["label"] for w in first.windows()], ["main"])
        self.assertTrue(first.window("main")["visible"])

    def test_stale_socket_file_is_replaced(self):
        leftover = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        leftover.bind(SINGLE_INSTANCE_SOCKET)  # bound, never listening: a crashed instance's file
        leftover.close()
        app = self.new_app()
        app.wait_page(START_PAGE)
        # The new instance listens there now: a further launch hands over.
        second = app.launch_again(timeout=15)
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
        self.assertTrue(app.running())


class BridgeRobustnessTest(harness.AppTestCase):
    def test_a_call_with_a_lone_surrogate_is_still_answered(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        self.assertEqual(app.invoke("get_app_version", {"x": "\ud800"}), {"ok": True, "value": VERSION})
        # Sent as raw text that the native side cannot read: answered with an error.
        # Other replies (the start page's own open_crm) share the event, so
        # only the one carrying this request's id counts.
        answer = app.eval("""
            const reply = new Promise((resolve) => {
                const take = (e) => {
                    if (JSON.parse(e.detail).id !== 987654) return;
                    document.removeEventListener('zavo-ipc-reply', take);
                    resolve(e.detail);
                };
                document.addEventListener('zavo-ipc-reply', take);
            });
            document.dispatchEvent(new CustomEvent('zavo-ipc-request',
                { detail: '{"id":987654,"cmd":"get_app_version","args":{"x":"\\ud800"}}' }));
            return JSON.parse(await reply);""")
        self.assertEqual(answer, {"id": 987654, "err": "invalid command message"})


class QuitTest(harness.AppTestCase):
    def test_quit_from_start_page(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        self.assertTrue(os.path.exists(SINGLE_INSTANCE_SOCKET))
        self.assertEqual(app.quit(), 0)
        self.assertFalse(os.path.lexists(SINGLE_INSTANCE_SOCKET))
        assert_started_line(self, app.stdout_text(), app, "standard output")
        text = (app.config_dir / ".window-state.json").read_text()
        state = json.loads(text)
        self.assertEqual(list(state), ["main"])
        self.assertIn('\n  "main": {\n    "', text)  # two-space indentation
        main = state["main"]
        for key in ["width", "height", "x", "y", "prev_x", "prev_y"]:
            self.assertIsInstance(main[key], int, key)
        for key in ["maximized", "visible", "decorated", "fullscreen"]:
            self.assertIsInstance(main[key], bool, key)
        self.assertGreater(main["width"], 0)
        self.assertGreater(main["height"], 0)

    def test_closing_main_ends_the_application(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        display = self.session.desktop.display
        [wid] = x11.find_windows(display, "ZAVO CRM")
        x11.request_close(display, wid)
        self.assertEqual(app.wait_exit(15), 0)
        self.assertFalse(os.path.lexists(SINGLE_INSTANCE_SOCKET))
        self.assertIn('"main"', (app.config_dir / ".window-state.json").read_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
