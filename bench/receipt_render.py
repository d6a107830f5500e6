#!/usr/bin/python3
"""Receipt rendering in the test variant, on a private display as the
end-to-end tests run it. Reports the median, lowest and highest of RUNS of:
- render, cold: the first render of a fresh application (a new application per
  run), a typical 40-row receipt with a logo, from the start of the render to
  the raster in native code;
- render, warm: the same receipt rendered again in one application;
- hand-off: a 576 x 10,000 raster from the page's bytes (a Uint8Array) to
  native code, in a receipt window: writing the JSON text, then the call until
  native code has read every pixel and answered (the window has no pending
  receipt, so the answer is "Receipt expired", given after the arguments are
  read);
- PSS added while a receipt renders: the application's process tree at its
  highest during a render, less before it.

    bench/receipt_render.py [--runs N] [--binary build-e2e/zavo-crm] [--hand-off-only]
"""

import argparse
import base64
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

# The page's own encoder, from the renderer module (RENDERER: its asset path).
HANDOFF = """
const { rasterArgs } = await import('RENDERER');
const pixels = new Uint8Array(576 * 10000);
for (let i = 0; i < pixels.length; i++) pixels[i] = (i * 7) & 255;
const started = performance.now();
const text = rasterArgs({ width: 576, height: 10000, pixels });
const written = performance.now();
let answer;
try { answer = await window.__ZAVO_IPC__.invokeJson('finish_receipt', text); } catch (e) { answer = String(e); }
const answered = performance.now();
return { encode: written - started, call: answered - written, answer, bytes: text.length };
"""


def renderer_asset():
    assets = harness.binary_path().parent / "web-dist" / "assets"
    return "/assets/" + next(name for name in os.listdir(assets) if name.startswith("receipt-"))


def render(app, html):
    render_id = app._checked({"op": "action", "name": "render_start", "html": html, "width": 576}, 10)
    while True:
        result = app._checked({"op": "action", "name": "render_result", "id": render_id}, 30)
        if result is not None:
            if not result["ok"]:
                raise RuntimeError(result["error"])
            return result["ms"]
        time.sleep(0.01)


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


def started_app(session):
    app = session.new_app()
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--binary", help="test variant (default build-e2e/zavo-crm)")
    parser.add_argument("--hand-off-only", action="store_true", help="skip the renders")
    args = parser.parse_args()
    if args.binary:
        os.environ["ZAVO_E2E_BINARY"] = str(Path(args.binary).resolve())
    harness.enter_namespaces()
    session = harness.session()
    results = {}
    for run in range(0 if args.hand_off_only else args.runs):
        app = started_app(session)
        try:
            results.setdefault("render, cold", []).append(render(app, RECEIPT))
        finally:
            stop(app)
    app = started_app(session)
    try:
        for run in range(0 if args.hand_off_only else args.runs):
            results.setdefault("render, warm", []).append(render(app, RECEIPT))
        for run in range(0 if args.hand_off_only else args.runs):
            results.setdefault("PSS added while a receipt renders", []).append(render_pss(app))
        app._checked({"op": "action", "name": "receipt_window", "label": "receipt-bench"}, 10)
        harness.wait_until(lambda: app.eval("return document.getElementById('app')?.textContent", "receipt-bench", 3)
                           == "ZAVO CRM: Receipt expired", 20, "the receipt view to stop")
        for run in range(args.runs):
            outcome = app.eval(HANDOFF.replace("RENDERER", renderer_asset()), "receipt-bench", timeout=120)
            if outcome["answer"] != "Receipt expired":
                raise RuntimeError(f"unexpected answer {outcome['answer']!r}")
            results.setdefault("hand-off: JSON text written (page)", []).append(outcome["encode"])
            results.setdefault("hand-off: call until read and answered", []).append(outcome["call"])
            results.setdefault("hand-off: total", []).append(outcome["encode"] + outcome["call"])
    finally:
        stop(app)
    print(f"{'':<44} {'median':>9} {'min':>9} {'max':>9}")
    for name, values in results.items():
        print(row(name, values, "MiB" if name.startswith("PSS") else "ms"))


if __name__ == "__main__":
    main()
