"""The printer scan through the real bridge, inside the harness's private
network namespace: printers are listeners on addresses added to its lo, and
every other address of their network is silent (the namespace's default
route leads into lo, where a packet for an address nobody holds is dropped)."""

import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402

SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"

harness.enter_namespaces()


def ip(*words):
    subprocess.run(["ip", *words], check=True, timeout=10)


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


if __name__ == "__main__":
    unittest.main()
