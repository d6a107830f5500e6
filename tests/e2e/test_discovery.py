"""The printer scan through the real bridge, inside the harness's private
network namespace: printers are listeners on addresses added to its lo, and
every other address of their network is silent (the namespace's default
route leads into lo, where a packet for an address nobody holds is dropped).

The till: a shop LAN on a veth pair whose other end lies in a network
namespace of the test's own, holding the receipt printer and nothing else
(every other host of the LAN, the gateway too, never answers), beside
three container bridges without members and a VPN tunnel."""

import fcntl
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402

SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"

harness.enter_namespaces()

SCAN_LINE = re.compile(r"printer scan: (\d+) networks, (\d+) neighbours, (\d+) found")


def ip(*words):
    subprocess.run(["ip", *words], check=True, timeout=10)


def link_flags(name):
    """The flags `ip link` shows for one interface, as text."""
    shown = subprocess.run(["ip", "-o", "link", "show", name], check=True, timeout=10,
                           capture_output=True, text=True).stdout
    return shown.split(">", 1)[0]


def sockets_of(pid):
    """How many sockets the process holds now."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass  # closed while we looked
    return count


def soft_descriptor_limit(pid):
    with open(f"/proc/{pid}/limits") as limits:
        line = next(line for line in limits if line.startswith("Max open files"))
    return int(line.split()[3])


class Prlimit:
    """Starts the app under prlimit with the given descriptor limits (App.spawn's gate)."""

    stdin = subprocess.DEVNULL

    def __init__(self, nofile):
        self.nofile = nofile

    def command(self, argv):
        return ["/usr/bin/prlimit", f"--nofile={self.nofile}", "--", *argv]


class SocketPeak(threading.Thread):
    """The most sockets a process held while this sampler ran."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.running = pid, 0, True
        self.start()

    def run(self):
        while self.running:
            self.peak = max(self.peak, sockets_of(self.pid))
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.join()
        return self.peak


class ScanTest(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        for address in ["192.168.77.3", "192.168.77.20"]:
            ip("addr", "add", f"{address}/32", "dev", "lo")
            self.addCleanup(ip, "addr", "del", f"{address}/32", "dev", "lo")
        for address, port in [("192.168.77.3", 9101), ("192.168.77.3", 9103), ("192.168.77.20", 9100)]:
            listener = socket.create_server((address, port))
            self.addCleanup(listener.close)
        app = self.new_app(start=False)
        app.config_dir.mkdir(parents=True)
        (app.config_dir / "last-printer").write_text("tcp:192.168.77.3:9101\n")
        app.start()
        app.wait_page(START_PAGE)
        self.app = app

    def test_finds_the_printers_of_the_interface_network(self):
        outcome = self.app.invoke("scan_printers", {"prefix": None}, timeout=30)
        self.assertEqual(outcome, {"ok": True, "value": {
            "networks": ["192.168.77"], "neighbours": 0,
            "hosts": [{"host": "192.168.77.3", "port": 9101}, {"host": "192.168.77.20", "port": 9100}],
            "lastNetwork": "192.168.77.3:9101"}})
        self.assertEqual(self.app.invoke("scan_printers", {"prefix": "8.8.8"}),
                         {"ok": False, "error": "Invalid network"})

    def test_find_printers_shows_them_as_cards(self):
        self.app.invoke("open_settings", {})
        self.app.wait_page(SETTINGS_PAGE, label="settings")
        self.app.eval("document.getElementById('rscan').click(); return true", label="settings")
        # Host, port and the "last used" badge of each network printer's card.
        cards = harness.wait_until(lambda: self.app.eval(
            "return [...document.querySelectorAll('#rfound .card')].filter((c) => c.dataset.host)"
            ".map((c) => [c.dataset.host, c.dataset.port, !!c.querySelector('.badge.last')])",
            label="settings"), 20, "cards of the printers found")
        self.assertEqual(sorted(cards), [["192.168.77.20", "9100", False], ["192.168.77.3", "9101", True]])
        self.screenshot("found")


class ParallelScanTest(harness.AppTestCase):
    """Scans side by side share one bound of 256 attempts in progress."""

    PRINTER = "192.168.78.3"

    def setUp(self):
        super().setUp()
        ip("addr", "add", f"{self.PRINTER}/32", "dev", "lo")
        self.addCleanup(ip, "addr", "del", f"{self.PRINTER}/32", "dev", "lo")
        # Accepts and closes at once, so no backlog fills however many connect.
        self.listener = socket.create_server((self.PRINTER, 9100))
        self.addCleanup(self.listener.close)
        # Wakes the accepting thread, which a close alone would leave listening.
        self.addCleanup(self.listener.shutdown, socket.SHUT_RDWR)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.listener.accept()[0].close()
            except OSError:
                return

    def test_five_scans_at_once_under_the_usual_limit_all_find_the_printer(self):
        app = self.new_app(start=False)
        app.spawn(gate=Prlimit("1024")).wait_started()
        app.wait_page(START_PAGE)
        pid = app.proc.pid
        self.assertEqual(soft_descriptor_limit(pid), 1024)
        usual = sockets_of(pid)
        peak = SocketPeak(pid)
        # The connection test runs while the scans hold their sockets.
        outcome = app.eval(f"""
            const ipc = window.__ZAVO_IPC__;
            const answer = (p) => p.then((value) => ({{ok: true, value}}), (e) => ({{ok: false, error: String(e)}}));
            const scans = [1, 2, 3, 4, 5].map(() => answer(ipc.invoke('scan_printers', {{prefix: null}})));
            await new Promise((done) => setTimeout(done, 2000));
            const test = await answer(ipc.invoke('test_printer', {{host: '{self.PRINTER}', port: 9100}}));
            return {{test, scans: await Promise.all(scans)}};""", timeout=120)
        most = peak.stop()
        self.assertEqual(outcome["test"], {"ok": True, "value": None})
        expected = {"ok": True, "value": {"networks": ["192.168.78"], "neighbours": 0,
                                          "hosts": [{"host": self.PRINTER, "port": 9100}], "lastNetwork": None}}
        self.assertEqual(outcome["scans"], [expected] * 5)
        # The connection test and the page's requests come and go besides.
        self.assertLessEqual(most, usual + 256 + 4)
        self.assertGreaterEqual(most, usual + 200, "the attempts should run side by side")

    def test_the_soft_descriptor_limit_is_raised_to_the_hard_one(self):
        app = self.new_app(start=False)
        app.spawn(gate=Prlimit("1024:4096")).wait_started()
        self.assertEqual(soft_descriptor_limit(app.proc.pid), 4096)

    def test_closing_the_settings_window_stops_its_scan(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        display = self.session.desktop.display
        [main] = harness.wait_until(lambda: harness.x11.find_windows(display, "ZAVO CRM"), 10, "main")
        app.invoke("open_settings", {})
        app.wait_page(SETTINGS_PAGE, label="settings")
        [settings] = harness.wait_until(
            lambda: [w for w in harness.x11.find_windows(display, "ZAVO CRM") if w != main], 10, "settings")
        pid = app.proc.pid
        usual = sockets_of(pid)
        # Two silent networks: eight rounds of attempts, about ten seconds.
        app.eval("window.__ZAVO_IPC__.invoke('scan_printers', {prefix: '10.0.5'}).catch(() => {});"
                 " return true", label="settings")
        harness.wait_until(lambda: sockets_of(pid) >= usual + 200, 10, "the scan's attempts")
        harness.x11.request_close(display, settings)
        closed = time.monotonic()
        harness.wait_until(lambda: app.window("settings") is None, 10, "the settings window gone")
        # The attempts under way end at their limit of 1.2 s; no more start.
        harness.wait_until(lambda: sockets_of(pid) <= usual + 4, 5, "the scan's sockets closed")
        self.assertLess(time.monotonic() - closed, 3.5)
        harness.wait_until(lambda: "printer scan stopped: its window has closed" in app.log_path.read_text(),
                           5, "the log line")
        self.assertNotIn("printer scan: ", app.log_path.read_text())
        self.assertTrue(app.running())


class TillTest(harness.AppTestCase):
    """The shop network of a till found again and again from the settings screen."""

    PEER = """
import socket
listener = socket.create_server(("0.0.0.0", 9100))
print("ready", flush=True)
while True:
    listener.accept()[0].close()
"""

    def setUp(self):
        super().setUp()
        # The printer's side of the LAN: a namespace of its own with v1 in it.
        peer = subprocess.Popen(["unshare", "--net", "--", sys.executable, "-c", self.PEER],
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(peer.stdout.close)
        self.addCleanup(peer.wait, 10)
        self.addCleanup(peer.kill)
        self.assertEqual(peer.stdout.readline(), "ready\n")
        ip("link", "add", "v0", "type", "veth", "peer", "name", "v1")
        self.addCleanup(ip, "link", "del", "v0")  # v1 goes with it
        ip("link", "set", "v1", "netns", str(peer.pid))
        for words in (["addr", "add", "192.168.1.50/24", "dev", "v1"], ["link", "set", "v1", "up"]):
            subprocess.run(["nsenter", f"--net=/proc/{peer.pid}/ns/net", "ip", *words], check=True, timeout=10)
        ip("addr", "add", "192.168.1.10/24", "dev", "v0")
        ip("link", "set", "v0", "up")
        # Container bridges whose containers have stopped: up, and without a
        # carrier once their last member has gone.
        for n, bridge in enumerate(["br0", "br1", "br2"]):
            ip("link", "add", bridge, "type", "bridge")
            self.addCleanup(ip, "link", "del", bridge)
            ip("addr", "add", f"172.{17 + n}.0.1/16", "dev", bridge)
            ip("link", "set", bridge, "up")
            ip("link", "add", "c0", "type", "veth", "peer", "name", "c1")
            ip("link", "set", "c0", "master", bridge)
            ip("link", "del", "c0")
            # Some kernels drop the carrier a moment after the last member
            # goes; the till's containers stopped long before any scan.
            harness.wait_until(lambda name=bridge: "NO-CARRIER" in link_flags(name), 10,
                               f"{bridge} without a carrier")
        # A VPN tunnel, held up as its daemon would; gone with the descriptor.
        tun = os.open("/dev/net/tun", os.O_RDWR | os.O_CLOEXEC)
        self.addCleanup(os.close, tun)
        fcntl.ioctl(tun, 0x400454CA, struct.pack("16sH22x", b"tun0", 0x0001 | 0x1000))  # TUNSETIFF, TUN, NO_PI
        ip("addr", "add", "10.8.0.6", "peer", "10.8.0.5", "dev", "tun0")
        ip("link", "set", "tun0", "up")
        ip("route", "replace", "default", "via", "192.168.1.1", "dev", "v0")
        self.addCleanup(ip, "route", "replace", "default", "dev", "lo")

    def test_three_scans_in_a_row_from_the_button_each_find_the_printer(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        app.invoke("open_settings", {})
        app.wait_page(SETTINGS_PAGE, label="settings")
        for run in range(1, 4):
            with self.subTest(run=run):
                app.eval("document.getElementById('rscan').click(); return true", label="settings")
                harness.wait_until(lambda: app.eval("return !document.getElementById('rscan').disabled",
                                                    label="settings"), 40, f"scan {run} to end")
                cards = app.eval(
                    "return [...document.querySelectorAll('#rfound .card')].filter((c) => c.dataset.host)"
                    ".map((c) => [c.dataset.host, c.dataset.port])", label="settings")
                self.assertEqual(cards, [["192.168.1.50", "9100"]])
                status = app.eval("return document.getElementById('rscanStatus').textContent", label="settings")
                self.assertIn("192.168.1.*, 10.8.0.*.", status)
        self.screenshot("till")

        def logged():
            lines = SCAN_LINE.findall(app.log_path.read_text())
            return lines if len(lines) >= 3 else None

        scans = harness.wait_until(logged, 5, "the three scans' log lines")
        self.assertEqual(len(scans), 3)
        # The scans' own unanswered probes are no neighbours of the next scan;
        # the printer, which answered, may be one.
        for networks, neighbours, found in scans:
            self.assertEqual((networks, found), ("2", "1"))
            self.assertLessEqual(int(neighbours), 1)


if __name__ == "__main__":
    unittest.main()
