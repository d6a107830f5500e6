#!/usr/bin/python3
"""What a receipt with a large picture costs the application's main loop.

The test variant on a private display, printing from the CRM page to
tools/fake_printer.py on a private address of the run's own network
namespace (as bench/receipt_print.py does). Each case is a receipt with a
full-width picture inlined as a data URL, or a plain receipt of the same
height; the picture is noise, so that it compresses no better on the way
than a photograph would. The page builds the receipt itself (the picture
fetched from the stub CRM and written as a data URL), so nothing of it goes
through the control socket. For RUNS prints per case, in one warm
application, the median, lowest and highest of:
- main loop stall: the longest round trip of a ping sent every millisecond
  to the control socket (served by the main loop) from the printReceipt call
  until the printer has read the ticket's last byte, and 300 ms after;
- stalls over 50 ms: how many pings waited longer than that;
- main thread CPU: the application's main thread's user and system time
  over the same span;
- print: from the call to the ticket's last byte.
Each case also reports the SHA-256 of the tickets the printer received (one
digest when every run printed the same bytes), so that two builds can be
compared byte for byte.

    bench/receipt_picture.py [--runs N] [--binary build-e2e/zavo-crm] [--case NAME ...]
"""

import argparse
import hashlib
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
from stub_server import noise_png  # noqa: E402
from loop_probe import LoopProbe  # noqa: E402
from receipt_print import CRM_PAGE, app_printing_from_crm  # noqa: E402
from receipt_render import stop  # noqa: E402

AFTER_S = 0.3
STALL_MS = 50
TICKS = os.sysconf("SC_CLK_TCK")


# name -> (picture width, height), or None for the plain receipt
CASES = {
    "picture 1.7 MB": (800, 708),
    "picture 300 KB": (400, 250),
    "plain, same height": None,
}

ROWS = "".join(f"<tr><td>{i}. Խորոված / Шаурма / Latte {i}</td><td class='r'>{i},200 ֏</td></tr>"
               for i in range(1, 21))

# Builds the receipt in the page: window.benchReceipt. PICTURE is the stub's
# path of the picture, or null for a plain block of the picture's height.
PREPARE = """
const picture = PICTURE;
let top;
if (picture) {
  const bytes = new Uint8Array(await (await fetch(picture, { cache: 'no-store' })).arrayBuffer());
  let binary = '';
  for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  top = `<img src="data:image/png;base64,${btoa(binary)}" style="width:100%;display:block">`;
} else {
  top = `<div style="height:ASPECT_HEIGHTpx;background:#888"></div>`;
}
window.benchReceipt = `<html lang="hy"><head><style>td{font-size:16px} .r{text-align:right}</style></head>`
  + `<body>${top}<h2 style="text-align:center">ԶԱՎՈ Սրճարան</h2><table style="width:100%">ROWS</table>`
  + `<p><b>Ընդամենը: 48,800 ֏</b></p></body></html>`;
return window.benchReceipt.length;
"""


def main_thread_cpu_s(pid):
    fields = Path(f"/proc/{pid}/task/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def prepare(app, crm, name):
    size = CASES[name]
    picture = "null"
    # The plain receipt's block is as high as the picture drawn at full
    # width: 576 dots less the side margins of 35 px each.
    aspect_height = round(506 * 708 / 800)
    if size:
        path = f"/bench/{size[0]}x{size[1]}.png"
        crm.set_route(path, noise_png(*size, seed=size[0]), content_type="image/png")
        picture = f"'{path}'"
        aspect_height = round(506 * size[1] / size[0])
    script = (PREPARE.replace("PICTURE", picture).replace("ASPECT_HEIGHT", str(aspect_height))
              .replace("ROWS", ROWS))
    return app.eval(script, timeout=30)


def print_once(app, printer, number):
    """(stall ms, pings over STALL_MS, main thread CPU ms, print ms, ticket digest)"""
    probe = LoopProbe(app.control_path)
    probe.start()
    time.sleep(0.2)
    cpu_before = main_thread_cpu_s(app.proc.pid)
    started = time.monotonic()
    outcome = app.eval("return await window.electronAPI.printReceipt(window.benchReceipt, null)", timeout=60)
    if outcome != {"ok": True, "skipped": False}:
        raise RuntimeError(f"print failed: {outcome}")
    ended, _ = printer.wait_closed(number)
    time.sleep(AFTER_S)
    cpu = main_thread_cpu_s(app.proc.pid) - cpu_before
    probe.stop()
    trips = probe.round_trips(started, ended + AFTER_S)
    ticket = Path(printer.out) / f"conn-{number}.bin"
    return (max(trips) * 1000, sum(trip * 1000 > STALL_MS for trip in trips), cpu * 1000,
            (ended - started) * 1000, hashlib.sha256(ticket.read_bytes()).hexdigest())


def row(name, values, unit):
    return f"{name:<40} {statistics.median(values):>9.1f} {min(values):>9.1f} {max(values):>9.1f}  {unit}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--binary", help="test variant (default build-e2e/zavo-crm)")
    parser.add_argument("--case", action="append", choices=list(CASES), help="only these cases")
    args = parser.parse_args()
    harness.enter_namespaces(args.binary)
    session = harness.session()
    app, printer = app_printing_from_crm(session)
    connections = 0
    results = {}
    try:
        for name in args.case or CASES:
            print(f"{name}: receipt of {prepare(app, session.crm, name)} characters", file=sys.stderr)
            connections += 1
            print_once(app, printer, connections)  # warms the receipt view for this receipt
            for run in range(args.runs):
                connections += 1
                sample = print_once(app, printer, connections)
                print(f"{name}, run {run + 1}: stall {sample[0]:.1f} ms, {sample[1]} pings over {STALL_MS} ms,"
                      f" main thread {sample[2]:.0f} ms, print {sample[3]:.0f} ms", file=sys.stderr)
                results.setdefault(name, []).append(sample)
    finally:
        stop(app)
        printer.stop()
    print(f"{'':<40} {'median':>9} {'min':>9} {'max':>9}")
    for name, samples in results.items():
        print(row(f"{name}: main loop stall", [s[0] for s in samples], "ms"))
        print(row(f"{name}: pings over {STALL_MS} ms", [s[1] for s in samples], ""))
        print(row(f"{name}: main thread CPU", [s[2] for s in samples], "ms"))
        print(row(f"{name}: print", [s[3] for s in samples], "ms"))
        digests = sorted({s[4] for s in samples})
        print(f"{name}: ticket sha256 {', '.join(digests)}")


if __name__ == "__main__":
    main()
