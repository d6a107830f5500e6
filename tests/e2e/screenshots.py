"""Screenshots of the start page for a person to look at.

    python3 tests/e2e/screenshots.py [--locales ru,am,en] [--sizes wide,small]

The application is the test build named by ZAVO_E2E_BINARY (default
build-e2e/zavo-crm).

For every language and screen size it starts the test build of the
application with that language saved, lets the stub CRM's "/auth" hang so
the page stays in its connecting state, takes a picture, then waits for the
connection attempt to time out and takes the offline one, then retries and
takes one with the retry's error (two lines in some languages). "wide" is a
1920 x 1080 screen, "small" a 600 x 600 one, on which the maximized window
is at most 600 px wide and high. The pictures land in the folder
"start-page" of the end-to-end artifacts directory (ZAVO_E2E_ARTIFACTS).

The helpers here are shared with test_start_page.py.
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE, x11  # noqa: E402

SIZES = {"wide": harness.SCREEN, "small": (600, 600)}
LOCALES = ("ru", "am", "en")
# open_crm gives up on a CRM that does not answer after this long.
PROBE_TIMEOUT_S = 8


def save_locale(app, locale):
    """Saves the interface language before the app starts."""
    app.config_dir.mkdir(parents=True, exist_ok=True)
    (app.config_dir / "settings.json").write_text(json.dumps({"locale": locale}))


def start_on(desktop, locale=None):
    """Starts an app on desktop (not yet started) with locale saved; returns
    the app and the X id of its main window, maximized and showing the page."""
    session = harness.session()
    app = harness.App(session.binary, desktop.env())
    if locale:
        save_locale(app, locale)
    app.start()
    app.wait_page(START_PAGE)
    wid = harness.wait_until(lambda: x11.find_windows(desktop.display, "ZAVO CRM"), 10,
                             "an X window titled ZAVO CRM")[0]
    harness.wait_until(lambda: app.window("main")["maximized"], 10, "main maximized")
    return app, wid


def page_state(app):
    """What the page shows: heading, whether the offline style is on, the
    window's inner size, and whether the interface font has loaded."""
    return app.eval("""
        await document.fonts.ready;
        return {
          title: document.getElementById('title')?.textContent,
          offline: !!document.querySelector('#icon.bad'),
          lang: document.documentElement.lang,
          width: innerWidth, height: innerHeight,
          fonts: [...document.fonts].filter(f => f.status === 'loaded').map(f => f.family),
        };""")


def layout_faults(app):
    """Elements of the page that overflow the window or clip their own text."""
    return app.eval("""
        const faults = [];
        const root = document.documentElement;
        if (root.scrollWidth > innerWidth) faults.push(`page ${root.scrollWidth} px wide`);
        if (root.scrollHeight > innerHeight) faults.push(`page ${root.scrollHeight} px high`);
        for (const node of document.querySelectorAll('#app h1, #app p, #app button')) {
          const box = node.getBoundingClientRect();
          const name = node.id || node.tagName;
          if (box.left < 0 || box.right > innerWidth || box.top < 0 || box.bottom > innerHeight)
            faults.push(`${name} outside the window`);
          if (node.scrollWidth > node.clientWidth + 1) faults.push(`${name} clips its text`);
        }
        return faults;""")


def steady_screen(desktop, least=1.0, timeout=10):
    """Waits until the screen has stopped changing: the web view reaches the
    X window a moment after the page has drawn, and later than that for the
    first frame."""
    def frame():
        return subprocess.run(["import", "-window", "root", "ppm:-"], capture_output=True,
                              check=True, timeout=30, env={"DISPLAY": desktop.display}).stdout

    deadline = time.monotonic() + timeout
    time.sleep(least)
    previous = frame()
    while time.monotonic() < deadline:
        time.sleep(0.3)
        current = frame()
        if current == previous:
            return
        previous = current


def window_picture(desktop, wid, path):
    """The window's area of the screen, once it is steady, written to path."""
    steady_screen(desktop)
    g = x11.geometry(desktop.display, wid)
    shot = x11.screenshot(desktop.display, path)
    subprocess.run(["convert", str(shot), "-crop", f"{g.width}x{g.height}+{g.x}+{g.y}", "+repage",
                    str(shot)], check=True, timeout=30)
    return shot


def start_run(doc, folder, locales, sizes):
    """The screenshot scripts' command line (--locales, --sizes), read in the
    run's own namespaces; returns the output folder, the sizes and the
    languages asked for."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--locales", default=",".join(locales))
    parser.add_argument("--sizes", default=",".join(sizes))
    args = parser.parse_args()
    harness.enter_namespaces()
    out = harness.artifacts_dir() / folder
    out.mkdir(parents=True, exist_ok=True)
    return out, args.sizes.split(","), args.locales.split(",")


def forget_app(app):
    """Stops an application started for pictures and removes what it left,
    its single-instance socket included, so the next one starts afresh."""
    app.stop()
    app.cleanup()
    if os.path.lexists(harness.SINGLE_INSTANCE_SOCKET):
        os.unlink(harness.SINGLE_INSTANCE_SOCKET)


def shoot(out, sizes, locales):
    crm = harness.session().crm
    for size_name in sizes:
        desktop = harness.Desktop(SIZES[size_name]).start()
        try:
            for locale in locales:
                crm.reset()
                crm.set_auth("hang")
                app, wid = start_on(desktop, locale)
                try:
                    for state in ("connecting", "offline", "retry-failed"):
                        if state == "offline":
                            harness.wait_until(lambda: page_state(app)["offline"],
                                               PROBE_TIMEOUT_S + 10, "the offline screen")
                        if state == "retry-failed":
                            app.eval("document.getElementById('retry').click(); return true")
                            harness.wait_until(
                                lambda: app.eval("return document.getElementById('status').textContent"),
                                PROBE_TIMEOUT_S + 10, "the retry's error")
                        shown = page_state(app)
                        faults = layout_faults(app)
                        path = window_picture(desktop, wid, out / f"{locale}-{state}-{size_name}.png")
                        print(f"{path.name}: {shown['title']!r} lang={shown['lang']} "
                              f"{shown['width']}x{shown['height']} fonts={sorted(set(shown['fonts']))}"
                              f"{' FAULTS ' + '; '.join(faults) if faults else ''}", flush=True)
                finally:
                    forget_app(app)
        finally:
            desktop.stop()


def main():
    out, sizes, locales = start_run(__doc__, "start-page", LOCALES, SIZES)
    started = time.monotonic()
    shoot(out, sizes, locales)
    print(f"screenshots in {out} ({time.monotonic() - started:.0f} s)")


if __name__ == "__main__":
    main()
