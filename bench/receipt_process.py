#!/usr/bin/python3
"""What printing receipts costs the CRM page, in the test variant on a private
display, printing to tools/fake_printer.py on a private address of the run's
own network namespace. Run it once per build to compare two builds.

- stall: the longest gap of a 4 ms timer in the CRM page, idle for STALL_S
  seconds, and while the page prints four receipts one after another (the
  typical 40-row receipt of bench/receipt_render.py, unkeyed, 80 mm paper),
  each the highest of RUNS rounds;
- render, warm: the same receipt rendered again (the render step alone,
  started through the control socket), median of RUNS;
- memory: the proportional set size (PSS), the process's own memory
  (private pages, USS) and its anonymous memory (heap) of the application's
  own process, of the CRM page's web process and of the receipts' web
  process (the same process where receipts share the CRM page's), before
  and after RECEIPTS renders one after another, with the receipt process's
  highest PSS seen between renders and how many receipt processes there
  were. PSS and USS also move with the library pages that other processes
  share or stop sharing; the anonymous memory does not.

    bench/receipt_process.py [--runs N] [--receipts N] [--binary build-e2e/zavo-crm]
"""

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import procfs  # noqa: E402
from receipt_print import app_printing_from_crm  # noqa: E402
from receipt_render import RECEIPT, pss_kib, render, stop  # noqa: E402

STALL_S = 3

# Runs in the CRM page: the longest gap between ticks of a 4 ms timer while
# `work` runs (or for `idle_ms` when there is none).
STALL = """
let last = performance.now(), worst = 0;
const timer = setInterval(() => {
  const now = performance.now();
  worst = Math.max(worst, now - last);
  last = now;
}, 4);
try {
  WORK
} finally {
  clearInterval(timer);
}
return worst;
"""
IDLE = f"await new Promise((resolve) => setTimeout(resolve, {STALL_S * 1000}));"
FOUR = f"""
for (let i = 0; i < 4; i++) {{
  const outcome = await window.electronAPI.printReceipt({json.dumps(RECEIPT)}, null);
  if (!outcome.ok) throw new Error(outcome.error);
}}
"""


def web_processes(app):
    return {p.pid for p in procfs.descendants(app.proc.pid) if p.program == "WebKitWebProcess"}


def receipt_pid(app):
    """The receipts' own web process, or None where the build has none."""
    answer = app.request({"op": "pool", "name": "receipts"})
    return answer["value"]["pid"] if answer.get("ok") else None


def crm_pid(app):
    """The CRM page's web process: the one that is not the receipts'."""
    others = web_processes(app) - {receipt_pid(app)}
    if len(others) != 1:
        raise RuntimeError(f"cannot tell the CRM page's process among {others}")
    return others.pop()


def rollup_kib(pid, *fields):
    total = 0
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith(fields):
                total += int(line.split()[1])
    except OSError:
        pass
    return total


def private_kib(pid):
    """Memory of the process's own (USS): unlike PSS, it does not move when
    another process starts or stops sharing the same libraries' pages, but
    it still grows by the library pages that only this process has in
    memory, as when the other process that read them ends."""
    return rollup_kib(pid, "Private_Clean:", "Private_Dirty:")


def anonymous_kib(pid):
    """Memory not backed by a file (heap, stacks): what the process itself
    allocated, whichever processes share its libraries."""
    return rollup_kib(pid, "Anonymous:")


def memory(app, crm):
    receipts = receipt_pid(app) or crm
    figures = {"receipt pid": receipts}
    for name, pid in (("app", app.proc.pid), ("crm page", crm), ("receipts", receipts)):
        figures[name] = pss_kib([pid]) / 1024
        figures[name + " own"] = private_kib(pid) / 1024
        figures[name + " anon"] = anonymous_kib(pid) / 1024
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--receipts", type=int, default=2000)
    parser.add_argument("--binary", help="test variant (default build-e2e/zavo-crm)")
    args = parser.parse_args()
    harness.enter_namespaces(args.binary)
    app, printer = app_printing_from_crm(harness.session())
    try:
        render(app, RECEIPT)  # the first render of the run warms the receipt view
        time.sleep(2)
        idle, printing = [], []
        for _ in range(args.runs):
            idle.append(app.eval(STALL.replace("WORK", IDLE), timeout=60))
            printing.append(app.eval(STALL.replace("WORK", FOUR), timeout=120))
        warm = [render(app, RECEIPT) for _ in range(args.runs * 2)]
        print(f"stall, idle {STALL_S} s: highest {max(idle):.1f} ms (rounds: {', '.join(f'{v:.0f}' for v in idle)})")
        print(f"stall, four receipts: highest {max(printing):.1f} ms"
              f" (rounds: {', '.join(f'{v:.0f}' for v in printing)})")
        print(f"render, warm: median {statistics.median(warm):.1f} ms, min {min(warm):.1f}, max {max(warm):.1f}")

        crm = crm_pid(app)
        time.sleep(2)
        before = memory(app, crm)
        highest, pids, started = before["receipts"], {before["receipt pid"]}, time.monotonic()
        for n in range(args.receipts):
            render(app, RECEIPT)
            if n % 50 == 49:
                now = memory(app, crm)
                highest = max(highest, now["receipts"])
                pids.add(now["receipt pid"])
                print(f"  {n + 1} receipts, PSS (own, anonymous) MiB:"
                      + ",".join(f" {name} {now[name]:.1f} ({now[name + ' own']:.1f}, {now[name + ' anon']:.1f})"
                                 for name in ("app", "crm page", "receipts")), flush=True)
        elapsed = time.monotonic() - started
        time.sleep(2)
        after = memory(app, crm)
        pids.add(after["receipt pid"])
        print(f"{args.receipts} receipts in {elapsed:.0f} s; MiB before -> after (change):")
        for name in ("app", "crm page", "receipts"):
            print(f"  {name:<9}" + ",".join(
                f" {kind or 'PSS'} {before[key]:7.1f} -> {after[key]:7.1f} ({after[key] - before[key]:+6.1f})"
                for kind, key in (("", name), ("own", name + " own"), ("anonymous", name + " anon"))))
        print(f"  receipts: highest between renders {highest:.1f} MiB; process ids seen: {len(pids)}"
              f"{' (shared with the CRM page)' if receipt_pid(app) is None else ''}")
    finally:
        stop(app)
        printer.stop()


if __name__ == "__main__":
    main()
