#!/usr/bin/python3
"""Start-up time and memory of the application beside a minimal toolkit program.

The peer (bench/startup_peer.c) opens one window with one web view on the same
built pages, under the same scheme and content security policy, and answers
the start page's commands with fixed values: the floor that any GTK and
WebKitGTK program pays. Each round runs the test variant of the application
and the peer one after the other, alternating which goes first, on a fresh
home and then on a warm one (a home each program has started in before), so
that load on a shared machine falls on both alike; the report gives per
measure the lowest, median and highest value of each program and of the
paired ratio application / peer.

Measures, all timed from the moment the benchmark started the process:
- load-finished: the web view's load-finished of the start page;
- drawn: the start page's content in place, its fonts loaded and two
  animation frames past (bench/drawn_probe.js, run in both pages);
- memory of the UI process, the network process and the web process, one
  second after drawn: PSS, USS (private pages) and anonymous memory.

Everything runs in private network and mount namespaces with a private /tmp
(tests/e2e/harness.py), so the single-instance socket of an application
running elsewhere on the machine can never take a launch, and no traffic
leaves the namespace.

    bench/startup.py [--rounds N] [--binary build-e2e/zavo-crm]
                     [--peer build/bench/startup_peer] [--peer-never]
                     [--baseline OTHER-BUILD/zavo-crm]

With --baseline another build of the test variant (today's, say) runs in the
same rounds as a third program, so that both builds meet the same load.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import harness  # noqa: E402
from waits import die_with_parent, stop_process  # noqa: E402

PROBE = Path(__file__).resolve().parent / "drawn_probe.js"
SETTLE_SECONDS = 1.0
POLL_SECONDS = 0.25
DEADLINE_SECONDS = 60
KINDS = {"WebKitNetworkProcess": "network", "WebKitWebProcess": "web"}
PROCESS_KINDS = ("ui", "network", "web")
# smaps_rollup field -> our name; USS is the sum of the two private fields.
MEMORY_FIELDS = {"Pss": "PSS", "Private_Clean": "USS", "Private_Dirty": "USS", "Anonymous": "anon"}
SERIES = ("fresh", "warm")
PROGRAMS = ("app", "peer")


def boottime_ms():
    return time.clock_gettime(time.CLOCK_BOOTTIME) * 1000.0


class Spawn:
    """The two clocks at the moment just before a process was started."""

    def __init__(self):
        self.boot_ms = boottime_ms()
        self.real_ms = time.time() * 1000.0


class Home:
    """HOME and the XDG directories of one run (fresh) or of many (warm)."""

    def __init__(self, label):
        self.root = Path(tempfile.mkdtemp(prefix=f"zavo-bench-{label}-"))
        self.dirs = {"HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data",
                     "XDG_CACHE_HOME": "cache", "XDG_RUNTIME_DIR": "runtime"}
        for name in self.dirs.values():
            (self.root / name).mkdir(mode=0o700)

    def env(self):
        return {key: str(self.root / name) for key, name in self.dirs.items()}

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


# Memory of a process tree, read from /proc.
def children(pid):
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


def memory_kib(pid):
    totals = dict.fromkeys(set(MEMORY_FIELDS.values()), 0)
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            name, _, rest = line.partition(":")
            if name in MEMORY_FIELDS:
                totals[MEMORY_FIELDS[name]] += int(rest.split()[0])
    except OSError:
        pass
    return totals


def program_name(pid):
    try:
        argv0 = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0", 1)[0]
    except OSError:
        return ""
    return os.path.basename(argv0.decode(errors="replace"))


def memory_by_kind(pid):
    """{"PSS ui": KiB, "USS web": KiB, ...}; several web processes add up."""
    found = {"ui": memory_kib(pid)}
    for child in children(pid):
        kind = KINDS.get(program_name(child))
        if kind:
            previous = found.get(kind, {})
            found[kind] = {k: v + previous.get(k, 0) for k, v in memory_kib(child).items()}
    return {f"{measure} {kind}": found.get(kind, {}).get(measure, 0)
            for kind in PROCESS_KINDS for measure in set(MEMORY_FIELDS.values())}


def process_start_boot_ms(pid):
    """When the kernel started pid, on CLOCK_BOOTTIME (as the app reads it)."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    ticks = int(stat.rsplit(")", 1)[1].split()[19])
    return ticks * 1000.0 / os.sysconf("SC_CLK_TCK")


# One run of each program.
def run_app(session, home, binary=None):
    app = harness.App(binary, session.desktop.env()) if binary else session.new_app()
    app.env.update(home.env())
    app.env["ZAVO_TEST_PAGE_SCRIPT"] = str(PROBE)
    if os.path.lexists(harness.SINGLE_INSTANCE_SOCKET):
        os.unlink(harness.SINGLE_INSTANCE_SOCKET)  # left by a crashed run: never hand over
    try:
        spawn = Spawn()
        # Not waiting for the control socket: each request makes the app's
        # main thread answer, which the peer never has to do. The app keeps
        # its own load time, so it is asked rarely.
        app.spawn()

        def loaded():
            if not app.running():
                raise AssertionError(f"the app exited with {app.proc.returncode} during start-up")
            main = app.window("main")
            return main and main["url"] == harness.START_PAGE and main["loaded_ms"]

        loaded_ms = harness.wait_until(loaded, DEADLINE_SECONDS, "the start page to load", interval=POLL_SECONDS)
        loaded_boot = process_start_boot_ms(app.proc.pid) + loaded_ms
        drawn_real = app.eval("return await window.__zavoBenchDrawn", timeout=DEADLINE_SECONDS)
        time.sleep(SETTLE_SECONDS)
        result = {"load-finished": loaded_boot - spawn.boot_ms, "drawn": drawn_real - spawn.real_ms,
                  **memory_by_kind(app.proc.pid)}
        rendering = [line for line in app.stdout_text().splitlines() if "hardware acceleration" in line]
        app.quit()
        return result, rendering[:1]
    finally:
        app.cleanup()


class PeerOutput:
    """The peer's "loaded" and "drawn" lines, read with a deadline."""

    def __init__(self, proc):
        self.proc = proc
        self.buffer = b""
        self.values = {}

    def wait_for(self, key):
        deadline = time.monotonic() + DEADLINE_SECONDS
        while key not in self.values:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                raise AssertionError(f"the peer gave no '{key}' line (exit status {self.proc.poll()})")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                self.buffer += chunk
                *lines, self.buffer = self.buffer.split(b"\n")
                for line in lines:
                    name, _, value = line.decode().partition(" ")
                    self.values[name] = float(value)
        return self.values[key]


def run_peer(session, home, peer, csp, never):
    command = [str(peer), "--root", str(session.binary.parent / "web-dist"), "--csp", csp,
               "--probe", str(PROBE)]
    if never:
        command += ["--hardware-acceleration", "never"]
    env = dict(session.desktop.env(), **home.env(), TZ=harness.TIME_ZONE)
    spawn = Spawn()
    proc = subprocess.Popen(command, env=env, cwd=home.root, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True, preexec_fn=die_with_parent)
    try:
        output = PeerOutput(proc)
        loaded_boot = output.wait_for("loaded")
        drawn_real = output.wait_for("drawn")
        time.sleep(SETTLE_SECONDS)
        return {"load-finished": loaded_boot - spawn.boot_ms, "drawn": drawn_real - spawn.real_ms,
                **memory_by_kind(proc.pid)}
    finally:
        stop_process(proc, group=True)
        proc.stdout.close()


def page_policy(session, home):
    """The content security policy the application sends with its page, as
    the page itself reports it, so that the peer serves exactly the same."""
    app = session.new_app()
    app.env.update(home.env())
    try:
        app.start()
        app.wait_page(harness.START_PAGE)
        policy = app.eval("""
            return await new Promise((done) => {
                document.addEventListener('securitypolicyviolation', (e) => done(e.originalPolicy),
                                          { once: true });
                const probe = document.createElement('script');
                probe.textContent = '0';
                document.head.append(probe);
            });""")
        app.quit()
        return policy
    finally:
        app.cleanup()


# The report.
def spread(values, digits=1):
    return " ".join(f"{v:8.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


def report(rounds, series):
    measures = ["load-finished", "drawn"] + [f"{m} {k}" for m in ("PSS", "USS", "anon")
                                             for k in (*PROCESS_KINDS, "total")]
    programs = [p for p in ("app", "base") if p in rounds[0]]
    names = {"app": "application", "base": "baseline"}
    print(f"\n{series} home, {len(rounds)} rounds; min median max; ratio = program / peer,"
          " difference = program - peer, both of the same round")
    print(f"{'':<16} " + "   ".join(f"{names[p]:>26}" for p in programs) + f"   {'peer':>26}   " +
          "   ".join(f"{'ratio ' + p:>26}   {'difference ' + p:>26}" for p in programs))
    for measure in measures:
        unit, scale = ("ms", 1.0) if measure in ("load-finished", "drawn") else ("MiB", 1 / 1024)
        values = {p: [r[p][measure] * scale for r in rounds] for p in (*programs, "peer")}
        columns = [spread(values[p]) for p in (*programs, "peer")]
        for program in programs:
            ratios = [a / p for a, p in zip(values[program], values["peer"]) if p]
            columns.append(spread(ratios, 2) if ratios else "-")
            columns.append(spread([a - p for a, p in zip(values[program], values["peer"])]))
        print(f"{measure + ' ' + unit:<16} " + "   ".join(f"{c:>26}" for c in columns))


def with_totals(result):
    for measure in ("PSS", "USS", "anon"):
        result[f"{measure} total"] = sum(result[f"{measure} {k}"] for k in PROCESS_KINDS)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--binary", help="test variant (default build-e2e/zavo-crm)")
    parser.add_argument("--peer", default=str(REPO / "build" / "bench" / "startup_peer"),
                        help="the minimal program (built by the bench target)")
    parser.add_argument("--peer-never", action="store_true",
                        help="run the peer painting in software as the application does without a GPU")
    parser.add_argument("--baseline", help="another build of the test variant, run in the same rounds")
    args = parser.parse_args()
    peer = Path(args.peer).resolve()
    if not os.access(peer, os.X_OK):
        sys.exit(f"no peer program at {peer}; build it: cmake --build build --target startup_peer")
    harness.enter_namespaces(args.binary)
    session = harness.session()

    programs = ("app", "base", "peer") if args.baseline else PROGRAMS
    baseline = str(Path(args.baseline).resolve()) if args.baseline else None
    warm = {program: Home(f"warm-{program}") for program in programs}
    csp = page_policy(session, warm["app"])  # also warms the application's home
    run_peer(session, warm["peer"], peer, csp, args.peer_never)  # warms the peer's home
    if baseline:
        run_app(session, warm["base"], baseline)
    results = {name: [] for name in SERIES}
    rendering = []
    for index in range(args.rounds):
        # Each program goes first, in the middle and last in turn.
        order = programs[index % len(programs):] + programs[:index % len(programs)]
        for name in SERIES:
            pair = {}
            for program in order:
                home = warm[program] if name == "warm" else Home(f"fresh-{program}")
                try:
                    if program == "app":
                        pair["app"], rendering = run_app(session, home)
                    elif program == "base":
                        pair["base"] = run_app(session, home, baseline)[0]
                    else:
                        pair["peer"] = run_peer(session, home, peer, csp, args.peer_never)
                finally:
                    if name == "fresh":
                        home.remove()
            results[name].append({p: with_totals(r) for p, r in pair.items()})
            print(f"round {index + 1} {name}: " + ", ".join(
                f"{p} {pair[p]['load-finished']:.0f}/{pair[p]['drawn']:.0f} ms"
                f" PSS ui {pair[p]['PSS ui'] / 1024:.1f} MiB" for p in programs),
                file=sys.stderr, flush=True)
    for home in warm.values():
        home.remove()
    if rendering:
        print(f"application: {rendering[0].split('] ', 1)[-1]}")
    print(f"peer: hardware acceleration {'NEVER' if args.peer_never else 'default'}")
    for name in SERIES:
        report(results[name], name)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, lambda *_: sys.exit(130))
    main()
