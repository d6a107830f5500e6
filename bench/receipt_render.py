#!/usr/bin/python3
"""Receipt rendering in the test variant, on a private display as the
end-to-end tests run it. Reports the median, lowest and highest of RUNS of:
- render, cold: the first render of a fresh application (a new application per
  run), a typical 40-row receipt with a logo, from the start of the render to
  the raster in native code;
- render, warm: the same receipt rendered again in one application;
- hand-off: a 576 x 10,000 raster from the page's bytes (a Uint8Array) to
  native code, in a receipt window: sending the bytes ahead of the call (a
  build without that path writes the JSON text instead), then the call until
  native code has every pixel and has answered (the window has no pending
  receipt, so the answer is "Receipt expired", given after the arguments are
  read);
- PSS added while a receipt renders: the application's process tree at its
  highest during a render, less before it;
- render, long: a receipt 9,896 rows high (drawn in three slices), warm;
- downsample: the renderer's reduction of a 1,152 x 2,000 canvas to one grey
  byte per dot, in a receipt window's page.

Each run starts one application per build (one at a time: the single-
instance guard), which makes a cold render, three warm ones, the long one,
the downsample and a hand-off. With --baseline another build of the test
variant (today's, say) takes its turns beside the first, each build going
first in every other run, so that both meet the same load.
With --digests the SHA-256 of the rasters of the 40-row receipt at 576 and
384 dots and of the long receipt are printed for each build, and whether
they agree.

    bench/receipt_render.py [--runs N] [--binary build-e2e/zavo-crm] [--hand-off-only]
                            [--baseline OTHER-BUILD/zavo-crm] [--digests]
"""

import argparse
import base64
import hashlib
import os
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
import procfs  # noqa: E402

LOGO = "data:image/png;base64," + base64.b64encode(harness.tiny_png()).decode()
ROWS = "".join(
    f"<tr><td>{i}. Խորոված / Шаурма / Latte {i}</td><td class='r'>{i},200 ֏</td></tr>" for i in range(1, 41))
RECEIPT = (f"<html lang='hy'><head><style>td{{font-size:16px}} .r{{text-align:right}}</style></head><body>"
           f"<div style='text-align:center'><img src='{LOGO}' style='width:160px;height:60px'></div>"
           f"<h2 style='text-align:center'>ԶԱՎՈ Սրճարան</h2><table style='width:100%'>{ROWS}</table>"
           f"<p><b>Ընդամենը: 48,800 ֏</b></p></body></html>")

# A receipt 9,896 CSS pixels (raster rows) high: a 60 px logo, 20 px of space
# and 409 rows of 24 px.
LONG_ROWS = "".join(
    f"<div style='height:24px;overflow:hidden'>{i}. Խորոված / Шаурма / Latte <b>{i * 7 % 1000},00 ֏</b></div>"
    for i in range(1, 410))
LONG_RECEIPT = (f"<html lang='hy'><body><div style='text-align:center'><img src='{LOGO}' "
                f"style='width:160px;height:60px;display:block;margin:0 auto'></div>"
                f"<div style='height:{9896 - 60 - 409 * 24}px'></div>{LONG_ROWS}</body></html>")

# The renderer's downsample on a canvas-sized array (RENDERER: its asset path).
DOWNSAMPLE = """
const { downsample } = await import('RENDERER');
const rgba = new Uint8ClampedArray(1152 * 2000 * 4);
for (let i = 0; i < rgba.length; i++) rgba[i] = (i * 2654435761) >>> 24;
const times = [];
for (let run = 0; run < 15; run++) {
  const started = performance.now();
  downsample(rgba, 1152, 2000, 576);
  times.push(performance.now() - started);
}
return times.slice(5);
"""

# The page's bytes sent ahead of the call, or where the build has no such
# path the renderer module's own JSON encoder (RENDERER: its asset path).
HANDOFF = """
const ipc = window.__ZAVO_IPC__;
const pixels = new Uint8Array(576 * 10000);
for (let i = 0; i < pixels.length; i++) pixels[i] = (i * 7) & 255;
const started = performance.now();
let answer, written;
try {
  if (ipc.sendBytes) {
    const bytes = await ipc.sendBytes('finish_receipt', pixels);
    written = performance.now();
    answer = await ipc.invoke('finish_receipt', { width: 576, height: 10000, bytes, error: null });
  } else {
    const { rasterArgs } = await import('RENDERER');
    const text = rasterArgs({ width: 576, height: 10000, pixels });
    written = performance.now();
    answer = await ipc.invokeJson('finish_receipt', text);
  }
} catch (e) { answer = String(e); }
const answered = performance.now();
return { encode: written - started, call: answered - written, answer };
"""


def renderer_asset(binary=None):
    assets = Path(binary or harness.binary_path()).parent / "web-dist" / "assets"
    return "/assets/" + next(name for name in os.listdir(assets) if name.startswith("receipt-"))


def render(app, html, width=576, pixels=False):
    """The render's milliseconds, or with pixels the whole result."""
    render_id = app._checked({"op": "action", "name": "render_start", "html": html, "width": width,
                              "pixels": pixels}, 10)
    while True:
        result = app._checked({"op": "action", "name": "render_result", "id": render_id}, 30)
        if result is not None:
            if not result["ok"]:
                raise RuntimeError(result["error"])
            return result if pixels else result["ms"]
        time.sleep(0.01)


def digest(app, html, width):
    result = render(app, html, width, pixels=True)
    return f"{result['width']} x {result['height']} sha256 {hashlib.sha256(bytes.fromhex(result['pixels'])).hexdigest()}"


def receipt_view(app, label):
    """A receipt window without a pending receipt, its view stopped: a page
    with the renderer at hand."""
    app._checked({"op": "action", "name": "receipt_window", "label": label}, 10)
    harness.wait_until(lambda: app.eval("return document.getElementById('app')?.textContent", label, 3)
                       == "ZAVO CRM: Receipt expired", 20, "the receipt view to stop")


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def tree(app):
    return [app.proc.pid, *(process.pid for process in procfs.descendants(app.proc.pid))]


def render_pss(app):
    """PSS added at the highest point of one render, MiB."""
    time.sleep(1)
    before = pss_kib(tree(app))
    peak = [before]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], pss_kib(tree(app)))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    render(app, RECEIPT)
    done.set()
    sampler.join()
    return (peak[0] - before) / 1024


def started_app(session, binary=None):
    app = harness.App(binary, session.desktop.env()) if binary else session.new_app()
    app.start()
    harness.wait_until(lambda: (app.window("main") or {}).get("loaded_ms") is not None, 30, "window main")
    return app


def stop(app):
    app.stop()
    app.cleanup()
    if os.path.lexists(harness.SINGLE_INSTANCE_SOCKET):
        os.unlink(harness.SINGLE_INSTANCE_SOCKET)


def row(name, values, unit):
    return f"{name:<44} {statistics.median(values):>9.1f} {min(values):>9.1f} {max(values):>9.1f}  {unit}"


WARM_PER_BLOCK = 3
DIGESTS = (("40 rows, 576 dots", RECEIPT, 576), ("40 rows, 384 dots", RECEIPT, 384),
           ("9,896 rows, 576 dots", LONG_RECEIPT, 576))


def print_digests(session, builds):
    found = {}
    for build, binary in builds.items():
        app = started_app(session, binary)
        try:
            for name, html, width in DIGESTS:
                found.setdefault(name, {})[build] = digest(app, html, width)
        finally:
            stop(app)
    for name, by_build in found.items():
        agree = "identical" if len(set(by_build.values())) == 1 else "DIFFERENT"
        print(f"{name}: {agree}")
        for build, text in by_build.items():
            print(f"  {build:<8} {text}")


def block(session, binary, renders, add):
    """One application: a cold render, warm renders, the long receipt, the
    downsample, the PSS of a render and one hand-off."""
    app = started_app(session, binary)
    try:
        if renders:
            add("render, cold", render(app, RECEIPT))
            for _ in range(WARM_PER_BLOCK):
                add("render, warm", render(app, RECEIPT))
            add("render, long (9,896 rows), warm", render(app, LONG_RECEIPT))
            add("PSS added while a receipt renders", render_pss(app))
        receipt_view(app, "receipt-bench")
        if renders:
            times = app.eval(DOWNSAMPLE.replace("RENDERER", renderer_asset(binary)), "receipt-bench", timeout=60)
            add("downsample, 1,152 x 2,000 canvas", statistics.median(times))
        outcome = app.eval(HANDOFF.replace("RENDERER", renderer_asset(binary)), "receipt-bench", timeout=120)
        if outcome["answer"] != "Receipt expired":
            raise RuntimeError(f"unexpected answer {outcome['answer']!r}")
        add("hand-off: bytes sent, or JSON text written", outcome["encode"])
        add("hand-off: call until read and answered", outcome["call"])
        add("hand-off: total", outcome["encode"] + outcome["call"])
    finally:
        stop(app)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10, help="applications started per build")
    parser.add_argument("--binary", help="test variant (default build-e2e/zavo-crm)")
    parser.add_argument("--hand-off-only", action="store_true", help="skip the renders")
    parser.add_argument("--baseline", help="another build of the test variant, run alternately")
    parser.add_argument("--digests", action="store_true", help="print the rasters' SHA-256 and stop")
    args = parser.parse_args()
    harness.enter_namespaces(args.binary)
    session = harness.session()
    # One application at a time (the single-instance guard), the builds in turns.
    builds = {"new": None}
    if args.baseline:
        builds["baseline"] = str(Path(args.baseline).resolve())
    if args.digests:
        print_digests(session, builds)
        return
    results = {}
    names = list(builds)
    for run in range(args.runs):
        for build in names[run % len(names):] + names[:run % len(names)]:
            block(session, builds[build], not args.hand_off_only,
                  lambda measure, value, build=build: results.setdefault(measure, {}).setdefault(build, [])
                  .append(value))
    for build in names:
        print(f"\n{build}: {builds[build] or harness.binary_path()}")
        print(f"{'':<44} {'median':>9} {'min':>9} {'max':>9}")
        for name, by_build in results.items():
            print(row(name, by_build[build], "MiB" if name.startswith("PSS") else "ms"))
    if len(names) == 2:
        print(f"\nmedian {names[0]} / median {names[1]}")
        for name, by_build in results.items():
            ratio = statistics.median(by_build[names[0]]) / statistics.median(by_build[names[1]])
            print(f"{name:<44} {ratio:>9.2f}")


if __name__ == "__main__":
    main()
