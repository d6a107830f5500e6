"""Screenshots of the settings window for a person to look at.

    python3 tests/e2e/screenshot_settings.py [--locales ru,am,en] [--sizes wide,small]

The application is the test build named by ZAVO_E2E_BINARY (default
build-e2e/zavo-crm). For every language and screen size it starts the app
with a kitchen printer, auto-printing and a few attempt records saved, opens
the settings window, finds printers, opens the folded virtual printers, and
takes one picture per window height while scrolling down the whole screen,
then one of the install confirmation.
"wide" is a 1920 x 1080 screen (a 760 x 880 settings window), "small" a
444 x 424 one (420 x 400). The pictures land in the folder "settings" of the
end-to-end artifacts directory (ZAVO_E2E_ARTIFACTS); each line printed names
a picture and any element that overflows the window or clips its text.

Commands that a branch may not have yet (printer discovery and the print
service's list) are answered inside the page: a capturing listener takes
their requests before the bridge's relay sees them and replies with fixed
data, so the cards can be looked at. Every other command goes to the app.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE, x11  # noqa: E402
from screenshots import window_picture  # noqa: E402

SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"
SIZES = {"wide": harness.SCREEN, "small": (444, 424)}
LOCALES = ("ru", "am", "en")

KITCHEN = {"enabled": True, "printerHost": "", "printerPort": 9100, "printerWidthMm": 58,
           "printerName": "XP-58 <Kitchen>", "printerRaw": True, "copies": 2}

ATTEMPTS = [
    {"at": 1796000000000, "key": "order-1041:receipt", "label": "#1041", "reason": "printed", "detail": ""},
    {"at": 1795999000000, "key": "order-1040:kitchen", "label": "", "reason": "failed",
     "detail": "Printer did not answer within 15 s"},
    {"at": 1795998000000, "key": "order-1039", "label": "#1039", "reason": "awaiting_payment", "detail": ""},
]

# Answers for commands the page asks while the pictures are taken.
FAKE_ANSWERS = {
    "scan_printers": {"networks": ["192.168.1", "10.0.0"], "neighbours": 3,
                      "hosts": [{"host": "192.168.1.50", "port": 9100}, {"host": "192.168.1.87", "port": 9100}],
                      "lastNetwork": "192.168.1.87:9100"},
    "get_printers": [
        {"name": "XP-58 <Kitchen>", "isDefault": False, "driver": "", "port": "usb://XP-58",
         "class": "receipt", "lastOk": False},
        {"name": "HP_LaserJet_Pro_MFP_M428fdw_Office_2nd_floor", "isDefault": True, "driver": "",
         "port": "", "class": "other", "lastOk": False},
        {"name": "PDF", "isDefault": False, "driver": "", "port": "cups-pdf:/", "class": "virtual",
         "lastOk": False},
        {"name": "Fax", "isDefault": False, "driver": "", "port": "", "class": "virtual", "lastOk": False},
    ],
}

INTERCEPT = """
const answers = %s;
window.addEventListener('zavo-ipc-request', (event) => {
  const request = JSON.parse(event.detail);
  if (!(request.cmd in answers)) return;
  event.stopImmediatePropagation();
  setTimeout(() => document.dispatchEvent(new CustomEvent('zavo-ipc-reply',
    { detail: JSON.stringify({ id: request.id, ok: answers[request.cmd] }) })), 50);
}, true);
return true;
"""

LAYOUT_FAULTS = """
const faults = [];
const root = document.documentElement;
if (root.scrollWidth > innerWidth) faults.push(`page ${root.scrollWidth} px wide`);
for (const node of document.querySelectorAll('#app *')) {
  if (node.closest('[hidden]') || node.closest('dialog:not([open])')) continue;
  const box = node.getBoundingClientRect();
  const name = node.id || `${node.tagName.toLowerCase()}.${node.className}`
    + ` "${node.textContent.trim().slice(0, 30)}" ${Math.round(box.left)}..${Math.round(box.right)}`;
  if (box.width && (box.left < 0 || box.right > innerWidth + 0.5)) faults.push(`${name} outside the window`);
  if (['BUTTON', 'P', 'LABEL', 'H1', 'H2', 'H3', 'LI', 'SPAN'].includes(node.tagName)
      && node.scrollWidth > node.clientWidth + 1) faults.push(`${name} clips its text`);
}
return faults;
"""


def prepare(app, locale):
    app.config_dir.mkdir(parents=True, exist_ok=True)
    settings = {"printerHost": "192.168.1.87", "locale": locale, "kitchen": KITCHEN, "autoPrint": True}
    (app.config_dir / "settings.json").write_text(json.dumps(settings))
    (app.config_dir / "auto-print-attempts.json").write_text(json.dumps(ATTEMPTS))


def settings_window(desktop, app):
    """The X id of the settings window: the one of the two app windows that is
    not maximized."""
    def find():
        ids = x11.find_windows(desktop.display, "ZAVO CRM")
        return [wid for wid in ids if x11.geometry(desktop.display, wid).width <= 760]
    return harness.wait_until(find, 10, "the settings window")[0]


def act(app, script):
    return app.eval(script, label="settings")


def show_everything(app):
    act(app, INTERCEPT % json.dumps(FAKE_ANSWERS))
    act(app, "document.getElementById('rscan').click(); return true")
    harness.wait_until(lambda: act(app, "return !!document.querySelector('#rfound .fold')"), 10, "found cards")
    act(app, "document.querySelector('#rfound .fold').click(); return true")
    act(app, "__ZAVO_IPC__.deliver('update-status', {state: 'available', version: '1.0.113', percent: null});"
             " return true")


def shoot_locale(desktop, out, size_name, locale):
    session = harness.session()
    app = harness.App(session.binary, desktop.env())
    prepare(app, locale)
    app.start()
    try:
        app.wait_page(START_PAGE)
        app.invoke("open_settings", {})
        app.wait_page(SETTINGS_PAGE, label="settings")
        wid = settings_window(desktop, app)
        act(app, "await document.fonts.ready; return true")
        show_everything(app)
        height, inner = act(app, "return [document.documentElement.scrollHeight, innerHeight]")
        faults = act(app, LAYOUT_FAULTS)
        print(f"{locale} {size_name}: page {height} px, window {inner} px high"
              f"{' FAULTS ' + '; '.join(faults) if faults else ''}", flush=True)
        for index, top in enumerate(range(0, height, inner)):
            act(app, f"scrollTo(0, {top}); return true")
            path = window_picture(desktop, wid, out / f"{locale}-{size_name}-{index:02d}.png")
            print(f"  {path.name}", flush=True)
        act(app, "document.getElementById('install').click(); return true")
        path = window_picture(desktop, wid, out / f"{locale}-{size_name}-confirm.png")
        print(f"  {path.name}", flush=True)
    finally:
        app.stop()
        app.cleanup()
        if os.path.lexists(harness.SINGLE_INSTANCE_SOCKET):
            os.unlink(harness.SINGLE_INSTANCE_SOCKET)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--locales", default=",".join(LOCALES))
    parser.add_argument("--sizes", default=",".join(SIZES))
    args = parser.parse_args()
    harness.enter_namespaces()
    out = harness.artifacts_dir() / "settings"
    out.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    for size_name in args.sizes.split(","):
        desktop = harness.Desktop(SIZES[size_name]).start()
        try:
            for locale in args.locales.split(","):
                shoot_locale(desktop, out, size_name, locale)
        finally:
            desktop.stop()
    print(f"screenshots in {out} ({time.monotonic() - started:.0f} s)")


if __name__ == "__main__":
    main()
