"""The self-update end to end: a copy of the application installed in a
temporary folder checks an HTTPS update server on the API origin (inside
the test's namespace), downloads a package that tools/release.sh made from
the newer test build and signed with the test key, replaces its own folder,
exits, and the new version starts in its place. The settings window sees
the events the whole way."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from app import App  # noqa: E402
from harness import START_PAGE  # noqa: E402
from waits import wait_until  # noqa: E402

harness.enter_namespaces()

ROOT = Path(__file__).resolve().parents[2]
SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"
MANIFEST_PATH = "/downloads/desktop/latest.json"


def setUpModule():
    harness.session()


def set_up_user_update(test):
    """What the tests of an update installed as users do need: a work folder,
    the update server, the newer build (test.next_binary) and a temporary
    directory on a tmpfs of its own (test.tmp), all removed afterwards."""
    test.work = Path(tempfile.mkdtemp(prefix="zavo-update-"))
    test.addCleanup(shutil.rmtree, test.work, True)
    test.server = UpdateServer(test.work, harness.certs_dir() / "stub.pem", harness.certs_dir() / "stub.key")
    test.addCleanup(test.server.stop)
    test.next_binary = Path(harness.binary_path()).parent / "next" / "zavo-crm"
    test.assertTrue(test.next_binary.exists(), "build the newer variant: scripts/build-e2e-variant.sh")
    test.tmp = test.work / "tmp"
    test.tmp.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256m", "zavo-e2e-tmpdir", str(test.tmp)], check=True)
    test.addCleanup(subprocess.run, ["umount", "-l", str(test.tmp)])
    test.assertNotEqual(os.stat(test.tmp).st_dev, os.stat(test.work).st_dev)


class Adopted:
    """A process the test did not start (the relaunched one), as much of
    subprocess.Popen as App uses; not its parent, its status stays unknown."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        return None if os.path.exists(f"/proc/{self.pid}") else 0

    def wait(self, timeout=None):
        wait_until(lambda: self.poll() is not None, timeout or 15, f"process {self.pid} to end")
        return 0

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def pids_running(program):
    """Processes whose executable is program."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(program):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


class UpdateServer:
    """tests/unit/support/update_server.py on the API origin's port."""

    def __init__(self, directory, cert, key, port=8444):
        self.routes_path = directory / "routes.json"
        self.routes({})
        port_file = directory / "port"
        self.proc = subprocess.Popen(
            [sys.executable, str(ROOT / "tests/unit/support/update_server.py"), str(cert), str(key),
             str(self.routes_path), str(port_file), str(port)])
        wait_until(port_file.exists, 10, "the update server")
        self.origin = f"https://127.0.0.1:{port}"

    def routes(self, table):
        self.routes_path.write_text(json.dumps(table))

    def requests(self):
        log = Path(str(self.routes_path) + ".log")
        return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class UpdateTest(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        self.work = Path(tempfile.mkdtemp(prefix="zavo-update-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        certs = harness.certs_dir()
        self.server = UpdateServer(self.work, certs / "stub.pem", certs / "stub.key")
        self.addCleanup(self.server.stop)
        self.next_binary = Path(harness.binary_path()).parent / "next" / "zavo-crm"
        self.assertTrue(self.next_binary.exists(), "build the newer variant: scripts/build-e2e-variant.sh")

    def publish(self, version):
        """tools/release.sh as the publisher runs it; serves what it made."""
        dist = self.work / "dist"
        subprocess.run([str(ROOT / "tools/release.sh"), "--version", version,
                        "--key", str(harness.certs_dir() / "update.key"),
                        "--url-base", self.server.origin + "/pkg", "--build", str(self.next_binary.parent),
                        "--out", str(dist)], check=True, stdout=subprocess.DEVNULL)
        package = f"zavo-crm_{version}_linux-x86_64.tar.gz"
        self.server.routes({
            MANIFEST_PATH: {"file": str(dist / "latest.json")},
            # Slow enough that the settings window sees several blocks arrive.
            f"/pkg/{package}": {"file": str(dist / package), "block_delay": 0.02},
        })

    def install_copy(self):
        folder = self.work / "opt" / "zavo-crm"
        folder.mkdir(parents=True)
        program = folder / "zavo-crm"
        shutil.copy2(harness.binary_path(), program)
        app = App(program, self.session.desktop.env(), extra_env={"TMPDIR": str(self.work / "tmp")})
        (self.work / "tmp").mkdir()
        self._apps.append(app)
        return app, program

    def open_settings(self, app):
        app.start()
        app.wait_page(START_PAGE)
        self.assertEqual(app.invoke("open_settings", {}), {"ok": True, "value": None})
        app.wait_page(SETTINGS_PAGE, label="settings")
        app.eval("window.__updateEvents = [];"
                 " await window.__ZAVO_IPC__.listen('update-status',"
                 " (event) => window.__updateEvents.push(event.payload)); return true", label="settings")

    def test_check_then_install_replaces_the_installed_copy_and_restarts_it(self):
        self.publish("1.0.113")
        app, program = self.install_copy()
        self.open_settings(app)

        self.assertEqual(app.invoke("check_update", {}, label="settings"), {"ok": True, "value": "1.0.113"})
        events = app.eval("return window.__updateEvents", label="settings")
        self.assertEqual(events[:2], [{"state": "checking", "version": None, "percent": None},
                                      {"state": "available", "version": "1.0.113", "percent": None}])

        app.eval("window.__ZAVO_IPC__.invoke('install_update')"
                 ".catch((e) => { window.__installError = String(e); }); return true", label="settings")
        seen = []

        def downloading_seen():
            try:
                seen[:] = app.eval("return window.__updateEvents", label="settings", timeout=2)
            except Exception:  # the window goes with the old process
                return None
            # One event per block: two show the progress moving.
            return sum(e["state"] == "downloading" for e in seen) >= 2 or None

        wait_until(downloading_seen, 20, "two downloading events")
        download = [e for e in seen if e["state"] == "downloading"]
        self.assertTrue(all(e["version"] == "1.0.113" for e in download))
        percents = [e["percent"] for e in download]
        self.assertEqual(percents, sorted(percents))
        self.assertGreater(len(download), 1)

        self.assertEqual(app.wait_exit(60), 0)
        app._disconnect()
        new_pids = wait_until(lambda: [p for p in pids_running(program) if p != app.proc.pid] or None, 20,
                              "the new version's process")
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in pids_running(program)])
        self.assertEqual(program.read_bytes(), self.next_binary.read_bytes())
        wait_until(app.answers, 30, "the new version's control socket")
        app.wait_page(START_PAGE)
        self.assertEqual(app.invoke("get_app_version", {}), {"ok": True, "value": "1.0.113"})
        self.assertEqual(len(new_pids), 1)
        # Nothing was unpacked in the temporary directory, and a minute after
        # its start, once no watcher can need them, the new version clears the
        # previous files kept beside it for a start that fails.
        self.assertEqual(list((self.work / "tmp").iterdir()), [])
        wait_until(lambda: sorted(p.name for p in program.parent.iterdir()) == ["zavo-crm", "zavo-crm.files"]
                   or None, 90, "only the program and its files list")
        requests = self.server.requests()
        self.assertEqual(requests[0]["headers"]["Accept"], "application/json")
        self.assertEqual(requests[0]["headers"]["User-Agent"], "zavo-crm/1.0.112")

    def test_the_settings_screen_checks_confirms_and_shows_the_download(self):
        self.publish("1.0.113")
        # Slow blocks, so the download is seen under way and stopped before it ends.
        routes = json.loads(self.server.routes_path.read_text())
        for route in routes.values():
            if "block_delay" in route:
                route["block_delay"] = 0.5
        self.server.routes(routes)
        app, program = self.install_copy()
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in pids_running(program)])
        app.config_dir.mkdir(parents=True)
        (app.config_dir / "settings.json").write_text(json.dumps({"locale": "en"}))
        self.open_settings(app)
        page = lambda script: app.eval(script, label="settings")  # noqa: E731
        # Every text the status line shows, also those replaced at once.
        page("const line = document.getElementById('updateStatus'); window.__lines = [];"
             " new MutationObserver(() => __lines.push(line.textContent))"
             ".observe(line, {childList: true, characterData: true, subtree: true}); return true")
        page("document.getElementById('update').click(); return true")
        wait_until(lambda: page("return document.getElementById('updateStatus').textContent") == "Available version 1.0.113" or None, 20,
                   "the available version")
        self.assertEqual(page("return __lines.slice(0, 2)"),
                         ["Checking for updates…", "Available version 1.0.113"])
        self.assertFalse(page("return document.getElementById('install').hidden"))

        page("document.getElementById('install').click(); return true")
        self.assertEqual(page("const dialog = document.getElementById('confirm'); return [dialog.open,"
                              " dialog.querySelector('p').textContent]"),
                         [True, "The app will restart. Finish your current actions in CRM."])
        page("document.getElementById('cancel').click(); return true")
        self.assertFalse(page("return document.getElementById('confirm').open"))
        self.assertEqual(self.server.requests()[-1]["path"], MANIFEST_PATH)

        page("document.getElementById('install').click(); document.getElementById('confirmInstall').click();"
             " return true")
        line = wait_until(lambda: page("return __lines.find((l) => l.startsWith('Downloading'))") or None, 30,
                          "the download")
        self.assertRegex(line, r"^Downloading update… \d{1,3}%$")
        self.assertTrue(page("return document.getElementById('install').hidden"))
        app.stop()



if __name__ == "__main__":
    unittest.main()
