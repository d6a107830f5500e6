"""How long the application's main loop keeps others waiting: a second
connection to the control socket (served by the main loop) pings it every
millisecond, and each round trip is kept."""

import socket
import threading
import time


class LoopProbe(threading.Thread):
    def __init__(self, control_path):
        super().__init__(daemon=True)
        self.samples = []  # (sent, answered), time.monotonic()
        self._stopping = threading.Event()
        self._conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._conn.connect(str(control_path))
        self._reader = self._conn.makefile("rb")

    def run(self):
        while not self._stopping.is_set():
            sent = time.monotonic()
            self._conn.sendall(b'{"op": "ping"}\n')
            if not self._reader.readline():
                return
            self.samples.append((sent, time.monotonic()))
            time.sleep(0.001)

    def stop(self):
        self._stopping.set()
        self.join(timeout=30)
        self._reader.close()
        self._conn.close()

    def round_trips(self, start=float("-inf"), end=float("inf")):
        """Round trips in seconds of the pings in flight between start and end."""
        return [answered - sent for sent, answered in self.samples if answered >= start and sent <= end]

    def longest(self, start=float("-inf"), end=float("inf")):
        return max(self.round_trips(start, end), default=float("nan"))

    def stalled_fraction(self, threshold, start, end):
        """The share of the time from start to end that the loop spent in
        stalls longer than threshold seconds (each ping waits out one stall,
        so the pings' own percentiles would undercount them)."""
        stalled = sum(trip for trip in self.round_trips(start, end) if trip > threshold)
        return stalled / (end - start)

    def percentile(self, fraction, start=float("-inf"), end=float("inf")):
        trips = sorted(self.round_trips(start, end))
        return trips[min(len(trips) - 1, int(fraction * len(trips)))] if trips else float("nan")


def peak_resident_bytes(pid):
    """The process's high-water mark of resident memory (VmHWM)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmHWM for {pid}")


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmRSS for {pid}")
