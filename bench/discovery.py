#!/usr/bin/env python3
"""The printer scan's benchmark, each case in a network namespace of its own.

    bench/discovery.py --binary build/bench/bench_discovery [--runs 5] [--nmap-runs 5]

The script starts itself again under unshare (user, network and mount
namespaces) once per case, builds that case's networks on the namespace's
own lo and veth, and runs the scan there; nothing reaches the machine's
interfaces. Own addresses are /32s on lo; silent hosts lie on a /24 route through lo: the kernel drops a
SYN to an address of it that no interface holds, so the connect waits for
its limit. A /24 address on lo makes every address of the /24 this host's
own (the kernel adds it as a local route), so each port without a listener
refuses at once.

Cases:
  largest   4 interface networks, a page prefix and 256 ARP neighbours:
            1,526 candidates, all silent but the 4 own addresses; bound
            24 rounds of 1.2 s = 28.8 s. Then nmap -sT over the same silent /24.
  lan       one /24 with two printers (9100 and 9101); bound 4 x 1.2 s = 4.8 s
  refusing  one /24 whose every host refuses at once; target 0.5 s
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

PARENT_NAMESPACE = "ZAVO_BENCH_PARENT_NAMESPACE"


def ip_batch(lines):
    subprocess.run(["/usr/sbin/ip", "-batch", "-"], input="\n".join(lines) + "\n", text=True, check=True)


def setup(case):
    lines = ["link set lo up"]
    if case == "largest":
        lines += [f"addr add 10.1.{n}.1/32 dev lo" for n in range(1, 5)]
        lines += [f"route add 10.1.{n}.0/24 dev lo" for n in range(1, 5)]
        lines += ["route add 10.5.5.0/24 dev lo", "route add 172.20.0.0/16 dev lo",
                  "link add v0 type veth peer name v1"]
        lines += [f"neigh add 172.20.{n}.1 lladdr 02:00:00:00:00:{n:02x} dev v0 nud permanent" for n in range(256)]
        return lines, ["--prefix", "10.5.5"]
    if case == "lan":
        lines += ["addr add 192.168.60.1/32 dev lo", "addr add 192.168.60.10/32 dev lo",
                  "addr add 192.168.60.11/32 dev lo", "route add 192.168.60.0/24 dev lo"]
        return lines, ["--listen", "192.168.60.10:9100", "--listen", "192.168.60.11:9101"]
    if case == "refusing":
        # A prefix on lo is local as a whole: the kernel adds the /24 as local.
        lines += ["addr add 10.7.7.1/24 dev lo"]
        return lines, []
    raise SystemExit(f"unknown case {case}")


def nmap(runs):
    if not os.path.exists("/usr/bin/nmap"):
        print("nmap: not installed (apt-get install nmap), skipped")
        return
    times = []
    for i in range(runs):
        started = time.monotonic()
        out = subprocess.run(["/usr/bin/nmap", "-sT", "-Pn", "-n", "-p", "9100-9103", "10.5.5.0/24"],
                             capture_output=True, text=True, check=True).stdout
        times.append(time.monotonic() - started)
        print(f"nmap run {i + 1}: {times[-1]:.3f} s; {out.strip().splitlines()[-1]}", flush=True)
    print(f"nmap wall s min/median/max: {min(times):.3f} / {statistics.median(times):.3f} / {max(times):.3f}")


def inside(args):
    here = os.readlink("/proc/self/ns/net")
    if here == os.environ.get(PARENT_NAMESPACE):
        raise SystemExit("not in a network namespace of its own: refusing to run")
    lines, options = setup(args.inside)
    ip_batch(lines)
    print(f"== {args.inside}", flush=True)
    subprocess.run([args.binary, *options, "--runs", str(args.runs)], check=True)
    if args.inside == "largest":
        nmap(args.nmap_runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--nmap-runs", type=int, default=5)
    parser.add_argument("--cases", default="largest,lan,refusing")
    parser.add_argument("--inside")
    args = parser.parse_args()
    if args.inside:
        return inside(args)
    env = dict(os.environ, **{PARENT_NAMESPACE: os.readlink("/proc/self/ns/net")})
    for case in args.cases.split(","):
        subprocess.run(["/usr/bin/unshare", "--user", "--map-root-user", "--net", "--mount", "--propagation",
                        "private", "--", sys.executable, os.path.abspath(__file__), "--binary",
                        os.path.abspath(args.binary), "--runs", str(args.runs), "--nmap-runs", str(args.nmap_runs),
                        "--inside", case], env=env, check=True)


if __name__ == "__main__":
    main()
