#!/usr/bin/python3
"""Start-up time and memory of the application.

Starts the test variant RUNS times (each with a fresh home) on a private
display, as the end-to-end tests do, and reports the median, lowest and
highest of:
- the time from process start until window main finished loading its start
  page (the app's own loaded_ms, read over the control socket);
- the proportional set size (PSS) of the UI process, the network process and
  the web processes, one second after that load.

    bench/startup.py [--runs N] [--binary build-e2e/zavo-crm]
"""

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402

SETTLE_SECONDS = 1.0
KINDS = {"WebKitNetworkProcess": "network", "WebKitWebProcess": "web"}


def children(pid):
    """All descendants of pid, read from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            # The command name may hold spaces and parentheses: fields follow the last ")".
            parents[int(entry)] = int(stat.rsplit(")", 1)[1].split()[1])
    found, frontier = [], [pid]
    while frontier:
        current = frontier.pop()
        kids = [p for p, parent in parents.items() if parent == current]
        found += kids
        frontier += kids
    return found


def pss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def program_name(pid):
    try:
        argv0 = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0", 1)[0]
    except OSError:
        return ""
    return os.path.basename(argv0.decode(errors="replace"))


def memory_by_kind(pid):
    totals = {"ui": pss_kib(pid), "network": 0, "web": 0, "web processes": 0}
    for child in children(pid):
        kind = KINDS.get(program_name(child))
        if kind:
            totals[kind] += pss_kib(child)
            totals["web processes"] += kind == "web"
    return totals


def one_run(session):
    app = session.new_app()
    try:
        app.start()

        def loaded():
            main = app.window("main")
            return main and main["url"] == harness.START_PAGE and main["loaded_ms"]

        loaded_ms = harness.wait_until(loaded, 60, "the start page to load", interval=0.02)
        time.sleep(SETTLE_SECONDS)
        memory = memory_by_kind(app.proc.pid)
        app.quit()
        return loaded_ms, memory
    finally:
        app.cleanup()
        if os.path.lexists(harness.SINGLE_INSTANCE_SOCKET):
            os.unlink(harness.SINGLE_INSTANCE_SOCKET)


def row(name, values, unit):
    return (f"{name:<22} {statistics.median(values):>10.1f} {min(values):>10.1f}"
            f" {max(values):>10.1f}  {unit}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--binary", help="test variant (default build-e2e/zavo-crm)")
    args = parser.parse_args()
    if args.binary:
        os.environ["ZAVO_E2E_BINARY"] = str(Path(args.binary).resolve())
    harness.enter_namespaces()
    session = harness.session()
    results = []
    for run in range(args.runs):
        loaded_ms, memory = one_run(session)
        print(f"run {run + 1}: {loaded_ms:.0f} ms, PSS ui {memory['ui']} KiB, network"
              f" {memory['network']} KiB, web {memory['web']} KiB"
              f" ({memory['web processes']} processes)", file=sys.stderr)
        results.append((loaded_ms, memory))
    print(f"{'':<22} {'median':>10} {'min':>10} {'max':>10}")
    print(row("start page loaded", [r[0] for r in results], "ms"))
    for kind in ("ui", "network", "web"):
        print(row(f"PSS {kind}", [r[1][kind] / 1024 for r in results], "MiB"))
    print(row("PSS total", [sum(r[1][k] for k in ("ui", "network", "web")) / 1024
                            for r in results], "MiB"))


if __name__ == "__main__":
    main()
