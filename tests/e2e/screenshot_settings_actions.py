"""Screenshots of what the settings window shows after an installer's actions,
for a person to look at.

    python3 tests/e2e/screenshot_settings_actions.py [--locales ru,am,en] [--sizes wide,small]

With real clicks and typing, for every language and window size: Save, an
address typed wrongly, a switch unticked (its save refused), a language
chosen (refused too), the address corrected, the address emptied and a test
print asked for, the mode cards, an update check with no update server, and
the settings opened again from the start page after a language change. One
picture after each step, and a line with "settings.json" as it then is. The
pictures land in the folder "settings-actions" of the end-to-end artifacts
directory (ZAVO_E2E_ARTIFACTS); the application is ZAVO_E2E_BINARY.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE, x11  # noqa: E402
from real_input import RealInput  # noqa: E402
from screenshots import forget_app, start_run, window_picture  # noqa: E402

SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"
SIZES = {"wide": harness.SCREEN, "small": (444, 424)}
LOCALES = ("ru", "am", "en")
OTHER_LOCALE = {"ru": "am", "am": "en", "en": "ru"}
SAVED = {"printerHost": "192.168.1.50", "autoPrint": True}


def saved(app):
    keys = ("printerHost", "autoPrint", "locale")
    settings = json.loads((app.config_dir / "settings.json").read_text(encoding="utf-8"))
    return {key: settings.get(key) for key in keys}


def open_settings(desktop, app):
    page = RealInput(desktop.display, app, "main")
    page.click("#settings")
    app.wait_page(SETTINGS_PAGE, label="settings")
    app.eval("await document.fonts.ready; return true", label="settings")
    return RealInput(desktop.display, app, "settings")


def shoot_locale(desktop, out, size_name, locale):
    session = harness.session()
    session.crm.set_auth(503)
    app = harness.App(session.binary, desktop.env())
    app.config_dir.mkdir(parents=True)
    (app.config_dir / "settings.json").write_text(json.dumps({**SAVED, "locale": locale}))
    app.start()
    try:
        app.wait_page(START_PAGE)
        harness.wait_until(lambda: app.eval("return !!document.querySelector('#icon.bad')"), 20,
                           "the offline screen")
        page = open_settings(desktop, app)

        def picture(step, element_id):
            page.run(f"document.getElementById({json.dumps(element_id)})"
                     ".scrollIntoView({block: 'nearest'}); return true")
            path = window_picture(desktop, page.wid, out / f"{locale}-{size_name}-{step}.png")
            print(f"  {path.name}: {json.dumps(saved(app), ensure_ascii=False)}", flush=True)

        steps = [
            ("01-saved", "rstatus", lambda: page.click("#rsave")),
            ("02-switch-refused", "autoPrint", lambda: (page.type_into("#rhost", "192.168.1.5O"),
                                                       page.click("#autoPrint"))),
            ("03-language-refused", "locale", lambda: page.choose("#locale", OTHER_LOCALE[locale])),
            ("04-corrected", "rhost", lambda: page.type_into("#rhost", "192.168.1.50")),
            ("05-test-print-emptied", "rstatus", lambda: (page.type_into("#rhost", ""), page.click("#rprint"))),
            ("06-mode-cards", "rmodeSystem", lambda: page.type_into("#rhost", "192.168.1.50")),
            ("07-check-failed", "update", lambda: page.click("#update")),
        ]
        print(f"{locale} {size_name}: {json.dumps(saved(app), ensure_ascii=False)}", flush=True)
        for step, element_id, action in steps:
            action()
            time.sleep(1.5)
            picture(step, element_id)
        # A language saved in the settings window, the window closed, and the
        # settings opened again from the start page.
        page.choose("#locale", OTHER_LOCALE[locale])
        harness.wait_until(lambda: saved(app)["locale"] == OTHER_LOCALE[locale] or None, 10, "the new language")
        x11.request_close(desktop.display, page.wid)
        harness.wait_until(lambda: app.window("settings") is None or None, 10, "the settings window to close")
        page = open_settings(desktop, app)
        time.sleep(1)
        picture("08-reopened", "locale")
    finally:
        forget_app(app)


def main():
    out, sizes, locales = start_run(__doc__, "settings-actions", LOCALES, SIZES)
    started = time.monotonic()
    for size_name in sizes:
        desktop = harness.Desktop(SIZES[size_name]).start()
        try:
            for locale in locales:
                shoot_locale(desktop, out, size_name, locale)
        finally:
            desktop.stop()
    print(f"screenshots in {out} ({time.monotonic() - started:.0f} s)")


if __name__ == "__main__":
    main()
