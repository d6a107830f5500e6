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

The printers are real: two fake ESC/POS network printers listen on private
addresses of the run's own network namespace (one of them the printer used
last), and a private cupsd serves a receipt queue, an office queue with a
long name and two virtual ones, so "Find printers" shows what a user sees.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cups"))
import harness  # noqa: E402
import private_cups  # noqa: E402
from harness import START_PAGE, x11  # noqa: E402
from screenshots import forget_app, start_run, window_picture  # noqa: E402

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

FAKE_PRINTER = Path(__file__).resolve().parents[1] / "tools" / "fake_printer.py"
NETWORK_PRINTERS = ("10.57.0.50", "10.57.0.87")  # on lo of this run's own namespace
LAST_PRINTER = f"tcp:{NETWORK_PRINTERS[1]}:9100"
QUEUES = [("XP-80C", "capture:{root}/captured/xp"),
          ("HP_LaserJet_Pro_MFP_M428fdw_Office_2nd_floor", "capture:{root}/captured/office"),
          ("PDF", "file:///dev/null"), ("Fax", "file:///dev/null")]


def start_printers():
    """The fake network printers and the private print service; returns
    what to stop and the print service's socket."""
    processes = []
    for host in NETWORK_PRINTERS:
        subprocess.run(["ip", "address", "add", f"{host}/32", "dev", "lo"], check=True, timeout=10)
        out = tempfile.mkdtemp(prefix="fake-printer-")
        processes.append(subprocess.Popen([sys.executable, str(FAKE_PRINTER), "serve", "--listen",
                                           f"{host}:9100", "--out", out], stdout=subprocess.DEVNULL))
    cups = private_cups.start_in_e2e_session()
    for name, device in QUEUES:
        cups.add_queue(name, device.format(root=cups.root))
    cups.lpadmin("-d", "HP_LaserJet_Pro_MFP_M428fdw_Office_2nd_floor")
    return processes, cups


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
for (const dialog of document.querySelectorAll('dialog[open]')) {
  const box = dialog.getBoundingClientRect();
  if (box.left < 8 || box.right > innerWidth - 8) faults.push(`dialog ${dialog.id} touches the window's sides`);
}
return faults;
"""


def prepare(app, locale):
    app.config_dir.mkdir(parents=True, exist_ok=True)
    settings = {"printerHost": NETWORK_PRINTERS[1], "locale": locale, "kitchen": KITCHEN, "autoPrint": True}
    (app.config_dir / "settings.json").write_text(json.dumps(settings))
    (app.config_dir / "last-printer").write_text(LAST_PRINTER + "\n")
    (app.config_dir / "auto-print-attempts.json").write_text(json.dumps(ATTEMPTS))


def settings_window(desktop, app):
    """The X id of the settings window: the smaller of the two app windows
    (on the small screen the maximized main window is narrow too)."""
    def find():
        ids = x11.find_windows(desktop.display, "ZAVO CRM")
        if len(ids) < 2:
            return None
        sizes = {wid: x11.geometry(desktop.display, wid) for wid in ids}
        return min(ids, key=lambda wid: sizes[wid].width * sizes[wid].height)
    return harness.wait_until(find, 10, "the settings window")


def act(app, script):
    return app.eval(script, label="settings")


def show_everything(app):
    act(app, "document.getElementById('rscan').click(); return true")
    harness.wait_until(lambda: act(app, "return !!document.querySelector('#rfound .fold')"), 60, "found cards")
    act(app, "document.querySelector('#rfound .fold').click(); return true")
    # The event as the updater sends it when it has found a newer version.
    act(app, "__ZAVO_IPC__.deliver('update-status', {state: 'available', version: '1.0.113', percent: null});"
             " return true")


def shoot_locale(desktop, out, size_name, locale, cups_socket):
    session = harness.session()
    app = harness.App(session.binary, desktop.env(), extra_env={"CUPS_SERVER": str(cups_socket)})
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
        faults = act(app, LAYOUT_FAULTS)
        path = window_picture(desktop, wid, out / f"{locale}-{size_name}-confirm.png")
        print(f"  {path.name}{' FAULTS ' + '; '.join(faults) if faults else ''}", flush=True)
    finally:
        forget_app(app)


def main():
    out, sizes, locales = start_run(__doc__, "settings", LOCALES, SIZES)
    started = time.monotonic()
    printers, cups = start_printers()
    try:
        for size_name in sizes:
            desktop = harness.Desktop(SIZES[size_name]).start()
            try:
                for locale in locales:
                    shoot_locale(desktop, out, size_name, locale, cups.socket)
            finally:
                desktop.stop()
    finally:
        cups.stop()
        for process in printers:
            process.terminate()
            process.wait(timeout=10)
    print(f"screenshots in {out} ({time.monotonic() - started:.0f} s)")


if __name__ == "__main__":
    main()
