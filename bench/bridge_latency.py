#!/usr/bin/python3
"""How long one large page call holds the application's main thread.

Starts the test variant on a private display, as the end-to-end tests do, and
for each case sends one call from a page while a second connection to the
control socket pings the main loop every millisecond. Reports, over RUNS
calls per case, the median, lowest and highest of:
- main loop stall: the longest ping round trip while the call was in flight
  (the control socket is served by the main loop, so a ping waits for
  whatever the main thread is doing);
- page wait: the time from the page's invoke until its promise settled.

    bench/bridge_latency.py [--runs N] [--binary build-e2e/zavo-crm]
"""

import argparse
import json
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
from loop_probe import LoopProbe  # noqa: E402

CRM_PAGE = "https://127.0.0.1:8443/"
MIB = 1 << 20

# name -> (page, command, JavaScript expression for the arguments)
CASES = {
    "refused quit_app, 64 MiB string": (CRM_PAGE, "quit_app", f"{{ text: 'a'.repeat({64 * MIB}) }}"),
    "refused quit_app, 20 MiB string": (CRM_PAGE, "quit_app", f"{{ text: 'a'.repeat({20 * MIB}) }}"),
    "admitted call, 576 x 10,000 pixels": (
        harness.START_PAGE, "get_app_version", "{ pixels: new Array(5760000).fill(255) }"),
}


def one_call(app, page, command, args_expression):
    script = f"""
        const args = {args_expression};
        const started = performance.now();
        let outcome;
        try {{ outcome = {{ ok: await window.__ZAVO_IPC__.invoke({json.dumps(command)}, args) }}; }}
        catch (e) {{ outcome = {{ err: String(e).slice(0, 120) }}; }}
        outcome.ms = performance.now() - started;
        return outcome;"""
    pinger = LoopProbe(app.control_path)
    pinger.start()
    time.sleep(0.2)
    start = time.monotonic()
    outcome = app.eval(script, timeout=120)
    end = time.monotonic()
    time.sleep(0.1)
    pinger.stop()
    return pinger.longest(start, end) * 1000, outcome


def row(name, values, unit):
    return (f"{name:<46} {statistics.median(values):>9.1f} {min(values):>9.1f}"
            f" {max(values):>9.1f}  {unit}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--binary", help="test variant (default build-e2e/zavo-crm)")
    args = parser.parse_args()
    harness.enter_namespaces(args.binary)
    session = harness.session()
    app = session.new_app()
    try:
        app.start()
        results = {}
        for name, (page, command, args_expression) in CASES.items():
            app.navigate(page)
            app.wait_page(page)
            for run in range(args.runs):
                stall, outcome = one_call(app, page, command, args_expression)
                print(f"{name}, run {run + 1}: stall {stall:.1f} ms, page {outcome['ms']:.1f} ms,"
                      f" answer {outcome.get('err', outcome.get('ok'))!r}", file=sys.stderr)
                results.setdefault(name, []).append((stall, outcome["ms"]))
        print(f"{'':<46} {'median':>9} {'min':>9} {'max':>9}")
        for name, samples in results.items():
            print(row(f"{name}: main loop stall", [s[0] for s in samples], "ms"))
            print(row(f"{name}: page wait", [s[1] for s in samples], "ms"))
    finally:
        app.cleanup()
        if os.path.lexists(harness.SINGLE_INSTANCE_SOCKET):
            os.unlink(harness.SINGLE_INSTANCE_SOCKET)


if __name__ == "__main__":
    main()
