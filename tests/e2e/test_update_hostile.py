"""The self-update against a broken or hostile update server, installed as
users do on Linux: the program sits in a folder beside the user's own files,
and the temporary directory is a file system of its own (a tmpfs). A deeply
nested manifest, a package without the program and one whose program cannot
run are refused one after another; after each, the user's files and the
installed program are unchanged and nothing is left in either temporary
place. So are packages whose program does not answer `zavo-crm --version`
with the offered version: a file the system cannot start, a program that
always fails. Then a package packed inside its own folder ("./zavo-crm")
installs and the new version starts with the arguments the old one had.
A new version that answers the check but does not come up is undone: the
previous version is back in place and running, and its settings screen
says so. A server that trickles the manifest ends the check at its
deadline, and the next check runs."""

import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402
from test_update import MANIFEST_PATH, SETTINGS_PAGE, Adopted, pids_running, set_up_user_update  # noqa: E402
from waits import wait_until  # noqa: E402

harness.enter_namespaces()

VERSION = "1.0.113"
ARGUMENTS = ["--kiosk-note", "till 2"]


def setUpModule():
    harness.session()


class HostileUpdateTest(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        set_up_user_update(self)
        # The program in the user's downloads, beside the user's files.
        self.folder = self.work / "Downloads"
        self.folder.mkdir()
        self.program = self.folder / "zavo-crm"
        shutil.copy2(harness.binary_path(), self.program)
        self.user_files = {"invoice-2026-12.pdf": b"%PDF the user's invoice", "menu-photo.jpg": b"\xff\xd8 photo"}
        for name, data in self.user_files.items():
            (self.folder / name).write_bytes(data)
        self.dist = self.work / "dist"
        self.dist.mkdir()

    def sign(self, package):
        signature = Path(str(package) + ".sig")
        subprocess.run(["minisign", "-S", "-s", str(harness.certs_dir() / "update.key"), "-m", str(package),
                        "-x", str(signature), "-t", f"timestamp:1\tfile:{package.name}\tversion:{VERSION}"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return base64.b64encode(signature.read_bytes()).decode()

    def serve(self, package, manifest_extra=""):
        """Serves a manifest offering the signed package (and more text inside it)."""
        entry = {"url": f"{self.server.origin}/pkg/{package.name}", "signature": self.sign(package)}
        manifest = json.dumps({"version": VERSION, "platforms": {"linux-x86_64": entry}})
        manifest_file = self.dist / "latest.json"
        manifest_file.write_text(manifest[:-1] + manifest_extra + "}")
        self.server.routes({MANIFEST_PATH: {"file": str(manifest_file)},
                            f"/pkg/{package.name}": {"file": str(package)}})

    def pack(self, name, files, inside=False):
        """A tar.gz of files ({path: (bytes, mode)}): below a top folder, or
        packed from inside the folder as `tar -C DIR -czf p.tar.gz .` does."""
        folder = self.work / "packing" / name / "zavo-crm"
        folder.mkdir(parents=True)
        for path, (data, mode) in files.items():
            (folder / path).parent.mkdir(parents=True, exist_ok=True)
            (folder / path).write_bytes(data)
            os.chmod(folder / path, mode)
        package = self.dist / f"{name}.tar.gz"
        if inside:
            subprocess.run(["tar", "-C", str(folder), "-czf", str(package), "."], check=True)
        else:
            subprocess.run(["tar", "-C", str(folder.parent), "-czf", str(package), "zavo-crm"], check=True)
        return package

    def program_missing_a_library(self):
        """A program linked to a library that is not there when it runs."""
        build = self.work / "gone"
        build.mkdir()
        (build / "gone.c").write_text("int gone(void) { return 0; }\n")
        (build / "main.c").write_text("int gone(void);\nint main(void) { return gone(); }\n")
        subprocess.run(["cc", "-shared", "-fPIC", "-Wl,-soname,libgone.so.1", "-o", str(build / "libgone.so.1"),
                        str(build / "gone.c")], check=True)
        subprocess.run(["cc", "-o", str(build / "needs-gone"), str(build / "main.c"), str(build / "libgone.so.1")],
                       check=True)
        return (build / "needs-gone").read_bytes()

    def assert_untouched(self, what, original):
        names = sorted(p.name for p in self.folder.iterdir())
        self.assertEqual(names, sorted(["zavo-crm", *self.user_files]), what)
        for name, data in self.user_files.items():
            self.assertEqual((self.folder / name).read_bytes(), data, what)
        self.assertEqual(self.program.read_bytes(), original, what)
        self.assertTrue(os.access(self.program, os.X_OK), what)
        self.assertEqual(list(self.tmp.iterdir()), [], what)

    def open_settings(self, app):
        app.wait_page(START_PAGE)
        self.assertEqual(app.invoke("open_settings", {}), {"ok": True, "value": None})
        app.wait_page(SETTINGS_PAGE, label="settings")

    def install_and_restart(self, app, package):
        """Installs the package from the settings window; the process that
        starts in the old one's place, with its arguments checked."""
        self.serve(package)
        self.assertEqual(app.invoke("check_update", {}, label="settings", timeout=30), {"ok": True, "value": VERSION})
        app.eval("window.__ZAVO_IPC__.invoke('install_update'); return true", label="settings")
        self.assertEqual(app.wait_exit(60), 0)
        app._disconnect()
        old_pid = app.proc.pid
        new_pids = wait_until(lambda: [p for p in pids_running(self.program) if p != old_pid] or None, 20,
                              "a process in the old one's place")
        self.assertEqual(len(new_pids), 1)
        command_line = Path(f"/proc/{new_pids[0]}/cmdline").read_bytes().split(b"\0")[:-1]
        self.assertEqual([part.decode() for part in command_line], [str(self.program), *ARGUMENTS])
        wait_until(app.answers, 30, "the control socket of the process in its place")
        app.proc = Adopted(new_pids[0])

    def test_bad_updates_change_nothing_and_a_good_one_restarts_with_the_same_arguments(self):
        original = self.program.read_bytes()
        app = self.start_app()

        no_program = self.pack("no-program", {"README": (b"read me", 0o644)})
        bad = [
            ("a manifest nested 100,000 levels deep", no_program,
             ', "ignored": ' + "[" * 100_000 + "]" * 100_000,
             "check", "error decoding response body: nested deeper than 32 levels"),
            ("a package without the program", no_program, "", "install",
             "The update package does not contain the program `zavo-crm`; nothing was changed"),
            ("a program without its run bit", self.pack("no-run-bit", {"zavo-crm": (self.next_binary.read_bytes(), 0o644)}),
             "", "install", "The program `zavo-crm` in the update package cannot be run; nothing was changed"),
            # Refused by the check before the swap, where it once installed
            # and left the till without a program that starts.
            ("a file the system cannot start", self.pack("not-a-program", {"zavo-crm": (b"not a program\n", 0o755)}),
             "", "install",
             f"The new version {VERSION} did not start: Exec format error (os error 8); nothing was changed"),
            ("a program that always fails", self.pack("fails", {"zavo-crm": (b"#!/bin/sh\nexit 1\n", 0o755)}),
             "", "install", f"The new version {VERSION} did not start: it ended with status 1; nothing was changed"),
            ("a program whose library is missing",
             # With bytes that do not compress: a small program alone unpacks
             # to more than the rule on the unpacked size allows.
             self.pack("library-missing", {"zavo-crm": (self.program_missing_a_library(), 0o755),
                                           "noise.bin": (os.urandom(65536), 0o644)}), "", "install",
             re.compile(rf"^The new version {re.escape(VERSION)} did not start: it ended with status 127: "
                        r"\S*zavo-crm: error while loading shared libraries: libgone\.so\.1: cannot open shared "
                        r"object file: No such file or directory; nothing was changed$")),
        ]
        for what, package, extra, step, error in bad:
            with self.subTest(what):
                self.serve(package, extra)
                checked = app.invoke("check_update", {}, label="settings", timeout=30)
                if step == "check":
                    self.assertEqual(checked, {"ok": False, "error": error})
                else:
                    self.assertEqual(checked, {"ok": True, "value": VERSION})
                    refused = app.invoke("install_update", {}, label="settings", timeout=60)
                    self.assertFalse(refused["ok"], what)
                    if isinstance(error, re.Pattern):
                        self.assertRegex(refused["error"], error)
                    else:
                        self.assertEqual(refused["error"], error)
                self.assertTrue(app.running(), what)
                self.assert_untouched(what, original)

        # Packed from inside its folder: "./", "./zavo-crm".
        self.install_and_restart(app, self.pack("good", {"zavo-crm": (self.next_binary.read_bytes(), 0o755)},
                                                inside=True))
        app.wait_page(START_PAGE)
        self.assertEqual(app.invoke("get_app_version", {}), {"ok": True, "value": VERSION})

        self.assertEqual(self.program.read_bytes(), self.next_binary.read_bytes())
        for name, data in self.user_files.items():
            self.assertEqual((self.folder / name).read_bytes(), data)
        self.assertEqual((self.folder / "zavo-crm.files").read_text(), "zavo-crm\n")
        # The new version clears the previous files it kept for a failed start.
        wait_until(lambda: sorted(p.name for p in self.folder.iterdir())
                   == sorted(["zavo-crm", "zavo-crm.files", *self.user_files]) or None, 90,
                   "the previous version's files to go")
        self.assertEqual(list(self.tmp.iterdir()), [])

    def start_app(self, locale=None, extra_env=None):
        app = harness.App(self.program, self.session.desktop.env(),
                          extra_env={"TMPDIR": str(self.tmp), **(extra_env or {})})
        app.arguments = ARGUMENTS
        self._apps.append(app)
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in pids_running(self.program)])
        if locale:
            app.config_dir.mkdir(parents=True)
            (app.config_dir / "settings.json").write_text(json.dumps({"locale": locale}))
        app.start()
        self.open_settings(app)
        return app

    def test_a_new_version_that_does_not_come_up_is_undone(self):
        """It answers the check before the swap, then ends at once at its
        real start: the previous version goes back in place and starts again
        as it was, and its settings screen says the new one did not start."""
        original = self.program.read_bytes()
        app = self.start_app(locale="en")
        answers_only_the_check = (f'#!/bin/sh\n[ "$1" = --version ] && echo {VERSION} && exit 0\n'
                                  'echo "the new version cannot start" >&2\nexit 1\n').encode()
        self.install_and_restart(app, self.pack("starts-not", {"zavo-crm": (answers_only_the_check, 0o755)}))
        self.open_settings(app)
        self.assertEqual(app.invoke("get_app_version", {}), {"ok": True, "value": harness.VERSION})
        self.assert_untouched("a new version that did not start", original)
        line = wait_until(lambda: app.eval(
            "const line = document.getElementById('updateStatus');"
            "return line.className.includes('error') ? line.textContent : null", label="settings"),
            10, "the notice in the update section")
        self.assertEqual(line, f"The new version {VERSION} did not start, so the previous version was put back")
        log = app.log_path.read_text()
        self.assertIn(f"[ERROR][zavo_crm_lib] the new version {VERSION} ended before it was up", log)
        self.assertIn(f"[WARN][zavo_crm_lib] the new version {VERSION} did not start;"
                      " the previous version was put back", log)
        # What the relaunch passed goes no further than the process it was
        # meant for: its web processes started without it.
        children = child_pids(app.proc.pid)
        self.assertTrue(children, "the web processes of the version in place")
        for child in children:
            self.assertNotIn(b"ZAVO_UPDATE_", Path(f"/proc/{child}/environ").read_bytes())
        if os.environ.get("ZAVO_E2E_PICTURES"):
            from screenshot_settings import settings_window
            from screenshots import window_picture
            app.eval("document.getElementById('updateStatus').scrollIntoView({block: 'center'}); return true",
                     label="settings")
            path = harness.artifacts_dir() / "update-not-started.png"
            window_picture(self.session.desktop, settings_window(self.session.desktop, app), path)
            print(f"picture: {path}", file=sys.stderr)

    def test_a_trickling_server_ends_the_check_at_its_deadline(self):
        """Two bytes a second stay above the low-speed limit; the check's
        whole deadline (shortened to 3 s for the test) ends it with its
        text, and the next check runs."""
        package = self.pack("good", {"zavo-crm": (self.next_binary.read_bytes(), 0o755)})
        self.serve(package)
        self.server.routes({MANIFEST_PATH: {"file": str(self.dist / "latest.json"), "trickle": 2}})
        app = self.start_app(extra_env={"ZAVO_TEST_UPDATE_DEADLINE_SECONDS": "3"})
        started = time.monotonic()
        self.assertEqual(app.invoke("check_update", {}, label="settings", timeout=30),
                         {"ok": False, "error": "The update server did not send the release manifest within 3 seconds"})
        self.assertLess(time.monotonic() - started, 15)
        self.serve(package)
        self.assertEqual(app.invoke("check_update", {}, label="settings", timeout=30), {"ok": True, "value": VERSION})
        self.assertTrue(app.running())

    def test_the_automatic_check_survives_a_deeply_nested_manifest(self):
        """The task's first check, a minute after the start, once ended the
        application; now it fails with a text and the task goes on."""
        self.serve(self.pack("no-program", {"README": (b"read me", 0o644)}),
                   ', "ignored": ' + "[" * 100_000 + "]" * 100_000)
        app = harness.App(self.program, self.session.desktop.env(), extra_env={"TMPDIR": str(self.tmp)})
        self._apps.append(app)
        app.start()
        # Open while the check runs: its update line must not keep "checking".
        self.open_settings(app)
        line = ("[INFO][zavo_crm_lib] automatic update check: "
                "error decoding response body: nested deeper than 32 levels")
        wait_until(lambda: app.log_path.exists() and line in app.log_path.read_text() or None, 120,
                   "the automatic check's log line")
        shown = wait_until(lambda: app.eval(
            "const line = document.getElementById('updateStatus');"
            "return line.className.includes('error') ? line.textContent : null", label="settings"),
            10, "the update line to say the check failed")
        self.assertEqual(shown, "Не удалось проверить обновления — нажмите «Проверить обновления», чтобы попробовать снова")
        self.assertEqual([r["path"] for r in self.server.requests()], [MANIFEST_PATH])
        self.assertTrue(app.running())
        app.wait_page(START_PAGE)
        self.assert_untouched("the automatic check", Path(harness.binary_path()).read_bytes())



def child_pids(pid):
    """The processes whose parent is pid."""
    children = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                children.append(int(entry.name))
    return children


if __name__ == "__main__":
    unittest.main()
