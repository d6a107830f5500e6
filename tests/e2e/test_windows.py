"""Windows, menu, tray and full screen of the real application."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE, x11  # noqa: E402

harness.enter_namespaces()

SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"


def setUpModule():
    harness.session()


class WindowsTest(harness.AppTestCase):
    def start_app(self, settings=None):
        app = self.new_app(start=False)
        if settings is not None:
            app.config_dir.mkdir(parents=True, exist_ok=True)
            (app.config_dir / "settings.json").write_text(json.dumps(settings))
        app.start()
        app.wait_page(START_PAGE)
        return app

    def menu(self, app, item):
        app.request({"op": "menu", "id": item})

    def main_geometry(self):
        display = self.session.desktop.display
        [wid] = harness.wait_until(lambda: x11.find_windows(display, "ZAVO CRM") or None, 10, "window main")
        return x11.geometry(display, wid)

    def test_saved_size_comes_back_when_main_is_restored(self):
        saved = {"width": 900, "height": 600, "x": 150, "y": 120, "prev_x": 0, "prev_y": 0,
                 "maximized": True, "visible": True, "decorated": True, "fullscreen": False}
        app = self.new_app(start=False)
        app.config_dir.mkdir(parents=True, exist_ok=True)
        (app.config_dir / ".window-state.json").write_text(json.dumps({"main": saved}))
        app.start()
        app.wait_page(START_PAGE)
        display = self.session.desktop.display
        [wid] = harness.wait_until(lambda: x11.find_windows(display, "ZAVO CRM") or None, 10, "window main")
        maximized = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
        harness.wait_until(lambda: maximized <= x11.wm_state_atoms(display, wid), 10, "main maximized")
        harness.wait_until(lambda: x11.geometry(display, wid).width == 1920, 10, "a maximized window")

        x11.set_maximized(display, wid, False)
        harness.wait_until(lambda: not (maximized & x11.wm_state_atoms(display, wid)), 10, "main restored")
        harness.wait_until(lambda: (x11.geometry(display, wid).width, x11.geometry(display, wid).height)
                           == (900, 600), 10, "the saved size back")
        # The saved place is the frame's corner; the window's own area lies just inside it.
        restored = x11.geometry(display, wid)
        self.assertTrue(150 <= restored.x <= 150 + 20 and 120 <= restored.y <= 120 + 40, restored)

        self.assertEqual(app.quit(), 0)
        kept = json.loads((app.config_dir / ".window-state.json").read_text())["main"]
        self.assertEqual((kept["width"], kept["height"], kept["maximized"]), (900, 600, False))

    def test_open_settings_stores_the_locale_and_opens_one_window(self):
        app = self.start_app()
        self.assertEqual(app.invoke("open_settings", {"locale": "en"}), {"ok": True, "value": None})
        saved = json.loads((app.config_dir / "settings.json").read_text())
        self.assertEqual(saved["locale"], "en")
        app.wait_page(SETTINGS_PAGE, label="settings")
        settings = app.window("settings")
        self.assertTrue(settings["visible"])
        # The work area of the 1920 x 1080 screen at scale 1 gives the largest size.
        self.assertEqual((settings["width"], settings["height"]), (760, 880))
        # Another call, with a locale that is not one of ours: nothing saved, same window.
        self.assertEqual(app.invoke("open_settings", {"locale": "de"}), {"ok": True, "value": None})
        self.assertEqual(app.invoke("open_settings", {"locale": None}), {"ok": True, "value": None})
        self.assertEqual(json.loads((app.config_dir / "settings.json").read_text())["locale"], "en")
        self.assertEqual([w["label"] for w in app.windows()].count("settings"), 1)
        self.assertTrue(app.window("settings")["focused"])

    def test_toggle_and_is_fullscreen_agree_with_the_screen(self):
        app = self.start_app()
        self.assertEqual(app.invoke("is_fullscreen"), {"ok": True, "value": False})
        self.assertEqual(app.invoke("toggle_fullscreen"), {"ok": True, "value": True})
        self.assertEqual(app.invoke("is_fullscreen"), {"ok": True, "value": True})
        harness.wait_until(lambda: (self.main_geometry().width, self.main_geometry().height) == (1920, 1080),
                           10, "a full-screen window on the X server")
        self.assertEqual(app.invoke("toggle_fullscreen"), {"ok": True, "value": False})
        self.assertEqual(app.invoke("is_fullscreen"), {"ok": True, "value": False})
        # Leaving full screen maximizes the window again.
        harness.wait_until(lambda: app.window("main")["maximized"] and not app.window("main")["fullscreen"],
                           10, "window main maximized again")

    def test_full_screen_gives_the_page_the_whole_screen_and_keeps_the_shortcuts(self):
        app = self.start_app()
        display = self.session.desktop.display
        [wid] = x11.find_windows(display, "ZAVO CRM")
        page_size = "return [innerWidth, innerHeight]"

        def menu_bar_height():
            return x11.geometry(display, wid).height - app.eval(page_size)[1]

        harness.wait_until(lambda: app.window("main")["maximized"], 10, "main maximized")
        self.assertGreater(menu_bar_height(), 10, "the menu bar is shown in a normal window")
        self.menu(app, "fullscreen")
        harness.wait_until(lambda: app.eval(page_size) == [1920, 1080], 10, "the page filling the screen")
        self.screenshot("full-screen")
        # The menu's shortcuts still work while it is out of sight.
        self.session.crm.reset()
        x11.press(display, wid, "ctrl+r")
        app.wait_page(self.session.crm.origin + "/")
        self.menu(app, "fullscreen")
        harness.wait_until(lambda: app.window("main")["maximized"] and not app.window("main")["fullscreen"],
                           10, "main maximized after full screen")
        harness.wait_until(lambda: menu_bar_height() > 10, 10, "the menu bar back")

    def test_menu_fullscreen_shows_a_window_hidden_in_the_tray(self):
        app = self.start_app({"closeToTray": True})
        display = self.session.desktop.display
        [wid] = x11.find_windows(display, "ZAVO CRM")
        x11.request_close(display, wid)
        harness.wait_until(lambda: not app.window("main")["visible"], 10, "main hidden in the tray")
        self.assertTrue(app.running())
        self.menu(app, "fullscreen")
        harness.wait_until(lambda: app.window("main")["visible"] and app.window("main")["fullscreen"], 10,
                           "main shown in full screen")
        self.menu(app, "fullscreen")
        harness.wait_until(lambda: app.window("main")["maximized"] and not app.window("main")["fullscreen"],
                           10, "main maximized after full screen")

    def test_menu_reload_loads_the_crm_root_from_the_start_page(self):
        app = self.start_app()
        self.session.crm.reset()
        self.menu(app, "reload")
        app.wait_page(self.session.crm.origin + "/")
        self.assertTrue(self.session.crm.requests("/"))

    def test_menu_shortcut_works_when_the_page_leaves_the_key(self):
        app = self.start_app()
        self.session.crm.reset()
        display = self.session.desktop.display
        [wid] = x11.find_windows(display, "ZAVO CRM")
        x11.press(display, wid, "ctrl+r")
        app.wait_page(self.session.crm.origin + "/")

    def test_menu_settings_and_show(self):
        app = self.start_app()
        self.menu(app, "settings")
        app.wait_page(SETTINGS_PAGE, label="settings")
        self.menu(app, "show")
        harness.wait_until(lambda: app.window("main")["focused"], 10, "main focused")

    def test_menu_quit_ends_with_status_zero(self):
        app = self.start_app()
        self.menu(app, "quit")
        self.assertEqual(app.wait_exit(15), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
