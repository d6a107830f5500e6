#!/usr/bin/python3
"""Screenshots of window main with its menu bar open, in each language.

    tests/e2e/screenshot_menus.py [OUT_DIR]     (default: build-e2e/screenshots)

Runs the test variant on a private display, as the end-to-end tests do, and
saves menu-<locale>.png with the "ZAVO CRM" menu opened (F10), and
edit-<locale>.png with the Edit menu, for a person to look at.
"""

import json
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE, x11  # noqa: E402

harness.enter_namespaces()


def press(display, *keys):
    subprocess.run(["xdotool", "key", *keys], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                   check=True, timeout=10)
    time.sleep(0.5)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else harness.REPO / "build-e2e" / "screenshots")
    out.mkdir(parents=True, exist_ok=True)
    session = harness.session()
    display = session.desktop.display
    for locale in ("ru", "am", "en"):
        app = session.new_app()
        app.config_dir.mkdir(parents=True, exist_ok=True)
        (app.config_dir / "settings.json").write_text(json.dumps({"locale": locale}))
        app.start()
        app.wait_page(START_PAGE)
        [wid] = harness.wait_until(lambda: x11.find_windows(display, "ZAVO CRM") or None, 10, "window main")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(wid)],
                       env={"DISPLAY": display, "PATH": "/usr/bin:/bin"}, check=True, timeout=10)
        press(display, "F10")
        x11.screenshot(display, out / f"menu-{locale}.png")
        press(display, "Right")
        x11.screenshot(display, out / f"edit-{locale}.png")
        press(display, "Escape")
        app.stop()
        app.cleanup()
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
