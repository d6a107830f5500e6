"""The self-update's swap against a kill and against releases that once
broke it, installed as users do on Linux: the program sits in a folder
beside the user's own files, and the temporary directory is a tmpfs.

The running application is killed (SIGKILL, through the test build's
ZAVO_TEST_UPDATE_KILL_AT) just before and just after the new program's
rename: the folder then holds a program that starts, the old one or the new
one, whose start finishes or undoes the update, and the user's files are
byte-identical. A signed package whose files list is a link to the user's
notes is refused and changes nothing; a release that compresses well (a
small program beside a 9 MB translation file) installs and starts; a folder
as an update of 9,600 files left it, with a list of over a megabyte, takes
the next update of that release."""

import base64
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402
from test_update import MANIFEST_PATH, SETTINGS_PAGE, Adopted, pids_running, set_up_user_update  # noqa: E402
from waits import wait_until  # noqa: E402

harness.enter_namespaces()

VERSION = "1.0.113"


def setUpModule():
    harness.session()


class UpdateSwapTest(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        set_up_user_update(self)
        # A release's program: the newer build without its debugging sections.
        self.next_program = self.work / "next-zavo-crm"
        subprocess.run(["strip", "-o", str(self.next_program), str(self.next_binary)], check=True)
        self.folder = self.work / "Downloads"
        self.folder.mkdir()
        self.program = self.folder / "zavo-crm"
        self.original = Path(harness.binary_path()).read_bytes()
        self.user_files = {"invoice-2026-12.pdf": b"%PDF the user's invoice", "menu-photo.jpg": b"\xff\xd8 photo",
                           "notes.txt": b"invoice-2026-12.pdf\nmenu-photo.jpg\n"}
        self.dist = self.work / "dist"
        self.dist.mkdir()
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in pids_running(self.program)])
        self.reset_folder()

    def reset_folder(self):
        """The folder as the user had it: the old program and the user's files."""
        for entry in self.folder.iterdir():
            shutil.rmtree(entry) if entry.is_dir() and not entry.is_symlink() else entry.unlink()
        shutil.copy2(harness.binary_path(), self.program)
        for name, data in self.user_files.items():
            (self.folder / name).write_bytes(data)

    def pack(self, name, entries):
        """A tar.gz below a top folder; entries: (path, bytes, mode) for a
        file, (path, "->", target) for a symbolic link."""
        package = self.dist / f"{name}.tar.gz"
        with tarfile.open(package, "w:gz") as out:
            for path, data, extra in entries:
                info = tarfile.TarInfo(f"zavo-crm/{path}")
                if data == "->":
                    info.type, info.linkname = tarfile.SYMTYPE, extra
                    out.addfile(info)
                else:
                    info.size, info.mode = len(data), extra
                    out.addfile(info, io.BytesIO(data))
        return package

    def serve(self, package, version=VERSION):
        signature = Path(str(package) + ".sig")
        subprocess.run(["minisign", "-S", "-s", str(harness.certs_dir() / "update.key"), "-m", str(package),
                        "-x", str(signature), "-t", f"timestamp:1\tfile:{package.name}\tversion:{version}"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        entry = {"url": f"{self.server.origin}/pkg/{package.name}",
                 "signature": base64.b64encode(signature.read_bytes()).decode()}
        manifest = self.dist / "latest.json"
        manifest.write_text(json.dumps({"version": version, "platforms": {"linux-x86_64": entry}}))
        self.server.routes({MANIFEST_PATH: {"file": str(manifest)}, f"/pkg/{package.name}": {"file": str(package)}})

    def start(self, **extra_env):
        app = harness.App(self.program, self.session.desktop.env(), extra_env={"TMPDIR": str(self.tmp), **extra_env})
        self._apps.append(app)
        app.start()
        app.wait_page(START_PAGE)
        return app

    def check(self, app, package, version=VERSION):
        """Opens the settings window and finds the package offered as version."""
        self.serve(package, version)
        self.assertEqual(app.invoke("open_settings", {}), {"ok": True, "value": None})
        app.wait_page(SETTINGS_PAGE, label="settings")
        self.assertEqual(app.invoke("check_update", {}, label="settings", timeout=30), {"ok": True, "value": version})

    def install_and_restart(self, app, package, version=VERSION):
        """Installs from the settings window; the process in its place."""
        self.check(app, package, version)
        app.eval("window.__ZAVO_IPC__.invoke('install_update'); return true", label="settings")
        self.assertEqual(app.wait_exit(60), 0)
        app._disconnect()
        old_pid = app.proc.pid
        new_pid = wait_until(lambda: [p for p in pids_running(self.program) if p != old_pid] or None, 20,
                             "a process in the old one's place")[0]
        wait_until(app.answers, 30, "the control socket of the process in its place")
        app.proc = Adopted(new_pid)
        app.wait_page(START_PAGE)
        self.assertEqual(app.invoke("get_app_version", {}), {"ok": True, "value": VERSION})

    def assert_user_files_untouched(self, what):
        for name, data in self.user_files.items():
            self.assertEqual((self.folder / name).read_bytes(), data, what)

    def wait_for_folder(self, names, what):
        expected = sorted([*names, *self.user_files])
        wait_until(lambda: sorted(p.name for p in self.folder.iterdir()) == expected or None, 90,
                   f"{what}: the folder to hold {expected}, not {sorted(p.name for p in self.folder.iterdir())}")

    def test_a_kill_at_the_programs_rename_leaves_a_program_that_starts(self):
        package = self.pack("release", [("zavo-crm", self.next_program.read_bytes(), 0o755),
                                        ("share/readme.txt", b"the release's notes", 0o644)])
        cases = [
            ("place zavo-crm", harness.VERSION, self.original, ["zavo-crm"]),
            ("placed zavo-crm", VERSION, self.next_program.read_bytes(), ["zavo-crm", "zavo-crm.files", "share"]),
        ]
        for step, version, program, names in cases:
            with self.subTest(step):
                self.reset_folder()
                app = self.start(ZAVO_TEST_UPDATE_KILL_AT=step)
                self.check(app, package)
                app.eval("window.__ZAVO_IPC__.invoke('install_update'); return true", label="settings")
                self.assertEqual(app.wait_exit(60), -signal.SIGKILL)
                app._disconnect()
                self.assertTrue(os.access(self.program, os.X_OK), step)
                self.assertEqual(self.program.read_bytes(), program, step)
                self.assert_user_files_untouched(step)

                # The program there starts, and its start repairs the folder.
                again = self.start()
                self.assertEqual(again.invoke("get_app_version", {}), {"ok": True, "value": version})
                self.wait_for_folder(names, step)
                self.assertEqual(self.program.read_bytes(), program, step)
                self.assert_user_files_untouched(step)
                self.assertEqual(list(self.tmp.iterdir()), [], step)
                again.stop()

    def test_a_linked_files_list_is_refused_and_a_release_that_compresses_well_installs(self):
        app = self.start()
        linked = self.pack("linked-list", [("zavo-crm", self.next_program.read_bytes(), 0o755),
                                           ("zavo-crm.files", "->", "notes.txt")])
        self.check(app, linked)
        self.assertEqual(app.invoke("install_update", {}, label="settings", timeout=60),
                         {"ok": False, "error": "The update package holds `zavo-crm.files` as a link or a folder;"
                                                " that list is written by the update itself; nothing was changed"})
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), sorted(["zavo-crm", *self.user_files]))
        self.assertEqual(self.program.read_bytes(), self.original)
        self.assert_user_files_untouched("the linked list")

        # A 9 MB translation file beside the program: the package is a
        # fraction of what it unpacks to.
        translations = "".join(f'"message.{i}": "Перевод сообщения номер {i} для кассы",\n'
                               for i in range(150_000)).encode()
        self.assertGreater(len(translations), 9_000_000)
        release = self.pack("translations", [("zavo-crm", self.next_program.read_bytes(), 0o755),
                                              ("share/translations.json", translations, 0o644)])
        unpacked = len(translations) + self.next_program.stat().st_size
        self.assertGreater(unpacked, 4 * release.stat().st_size)
        self.install_and_restart(app, release)
        self.assertEqual((self.folder / "share/translations.json").read_bytes(), translations)
        self.assertEqual((self.folder / "zavo-crm.files").read_text(), "share/translations.json\nzavo-crm\n")
        self.assertFalse((self.folder / "zavo-crm.files").is_symlink())
        self.assert_user_files_untouched("the release that compresses well")
        self.wait_for_folder(["zavo-crm", "zavo-crm.files", "share"], "after the update")

    def test_a_release_of_many_files_updates_a_folder_whose_list_is_over_a_megabyte(self):
        """The folder as an earlier update of 9,600 files left it, its list
        as the installer writes it (the installer's own tests write and read
        such a list twice); the next update of that release reads the whole
        list and installs."""
        names = sorted(f"share/locale/{i % 40:02d}/LC_MESSAGES/" + "a-rather-long-resource-name-" * 3
                       + f"{i:05d}.txt" for i in range(9_600))
        for name in names:
            (self.folder / name).parent.mkdir(parents=True, exist_ok=True)
            (self.folder / name).write_bytes(b"old")
        (self.folder / "zavo-crm.files").write_text("".join(f"{name}\n" for name in [*names, "zavo-crm"]))
        self.assertGreater((self.folder / "zavo-crm.files").stat().st_size, 1 << 20)
        release = self.pack("many", [("zavo-crm", self.next_program.read_bytes(), 0o755),
                                     *[(name, b"new", 0o644) for name in names]])
        app = self.start()
        self.install_and_restart(app, release)
        self.assertEqual((self.folder / "zavo-crm.files").read_text(),
                         "".join(f"{name}\n" for name in [*names, "zavo-crm"]))
        self.wait_for_folder(["zavo-crm", "zavo-crm.files", "share"], "after the update")
        self.assert_user_files_untouched("the release of many files")
        self.assertEqual(sorted(p.read_bytes() for p in (self.folder / "share").rglob("*.txt")), [b"new"] * 9_600)


if __name__ == "__main__":
    unittest.main()
