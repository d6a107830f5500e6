"""A private print service for tests: its own cupsd, reached only through a
unix socket in a temporary directory, in private network and mount
namespaces.

    python3 tests/cups/private_cups.py [--queues standard|none] -- COMMAND...

runs COMMAND with CUPS_SERVER pointing at that cupsd (and a home of its own,
so no lpoptions file of the machine's user names a default), then stops the
service. The machine's print service is never reached: inside the mount
namespace an empty tmpfs covers /etc/cups, /run/cups, /var/spool/cups,
/var/cache/cups and /var/log/cups, so neither its socket nor its files exist
for the tools, and the network namespace has only its own loopback.

The standard queues:
    Office_Laser     capture:<root>/captured/office   (an office printer)
    Receipt_Printer  file:///dev/null                 (virtual by its port)
    XP-80C           capture:<root>/captured/xp        (the receipt printer, default)
The capture backend keeps each job's document as <dir>/job-<id>.

COMMAND sees ZAVO_CUPS_ROOT (the service's directory) in its environment,
and ZAVO_CUPS_WEDGED, a socket that accepts connections and never answers,
as a service does that has stopped working.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import private_namespaces  # noqa: E402

_NS_MARKER = "ZAVO_CUPS_OUTER_NAMESPACES"
# Where the machine's own service keeps its socket and files.
MACHINE_CUPS_PATHS = ["/etc/cups", "/run/cups", "/var/run/cups", "/var/spool/cups",
                      "/var/cache/cups", "/var/log/cups"]
CUPSD = "/usr/sbin/cupsd"
LPADMIN = "/usr/sbin/lpadmin"


def enter_namespaces():
    """Re-runs this Python command in fresh network and mount namespaces."""
    outer = private_namespaces.reenter(_NS_MARKER, "private_cups")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=10)
    hide_machine_service(outer)


def hide_machine_service(outer_namespaces):
    """Covers the machine's print service paths with empty tmpfs mounts.

    Only for a process in a mount namespace of its own (such as the one the
    end-to-end harness makes), told by the namespace ids of the process
    outside it: the mounts would hide the host's files otherwise.
    """
    if os.readlink("/proc/self/ns/mnt") in outer_namespaces.split():
        raise RuntimeError("private_cups: not in a mount namespace of its own")
    for path in MACHINE_CUPS_PATHS:
        if os.path.isdir(path) and not os.path.islink(path):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755,size=1m", "zavo-no-cups", path],
                           check=True, timeout=10)


CUPS_FILES_CONF = """\
ServerRoot {root}/etc
ServerBin {root}/bin
DataDir /usr/share/cups
DocumentRoot {root}/doc
RequestRoot {root}/spool
TempDir {root}/spool/tmp
CacheDir {root}/cache
StateDir {root}/state
AccessLog {root}/log/access_log
ErrorLog {root}/log/error_log
PageLog {root}/log/page_log
Printcap {root}/state/printcap
FileDevice Yes
User {user}
Group {group}
SystemGroup root
"""

CUPSD_CONF = """\
Listen {root}/cups.sock
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
LogLevel info
MaxLogSize 0
PreserveJobHistory No
PreserveJobFiles No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
"""


def _listen(path):
    """A socket whose connections are accepted and then left unanswered."""
    server = socket.socket(socket.AF_UNIX)
    server.bind(str(path))
    server.listen(64)
    held = []

    def accept():
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            held.append(connection)

    threading.Thread(target=accept, daemon=True).start()
    return server


def start_in_e2e_session():
    """A started private service for an end-to-end test module, which already
    runs in namespaces of its own (tests/e2e/harness.py); the caller stops it."""
    hide_machine_service(os.environ["ZAVO_E2E_OUTER_NAMESPACES"])
    root = tempfile.mkdtemp(prefix="zavo-cups-")
    os.chmod(root, 0o755)
    service = PrivateCups(root)
    service.start()
    return service


class PrivateCups:
    """One cupsd with its own configuration, spool, logs and socket."""

    def __init__(self, root):
        self.root = Path(root)
        self.socket = self.root / "cups.sock"
        self.process = None

    def env(self):
        return dict(os.environ, CUPS_SERVER=str(self.socket), HOME=str(self.root / "home"),
                    ZAVO_CUPS_ROOT=str(self.root),
                    ZAVO_CUPS_WEDGED=str(self.root / "wedged.sock"))

    def start(self):
        root = self.root
        for sub in ["etc/ppd", "etc/ssl", "bin/backend", "doc", "spool/tmp", "cache", "state/certs",
                    "log", "home", "captured/office", "captured/xp"]:
            (root / sub).mkdir(parents=True, exist_ok=True)
        # The backend runs as root when only its owner may run it; the
        # service's helpers are the system's own.
        shutil.copy(HERE / "capture", root / "bin/backend/capture")
        os.chmod(root / "bin/backend/capture", 0o700)
        for part in ["daemon", "filter", "notifier", "monitor", "cgi-bin", "driver"]:
            system = Path("/usr/lib/cups") / part
            if system.is_dir():
                (root / "bin" / part).symlink_to(system)
        for captured in (root / "captured").iterdir():
            os.chmod(captured, 0o777)
        (root / "spool").chmod(0o710)
        as_lp = os.geteuid() == 0 and _has_user("lp")
        user, group = ("lp", "lp") if as_lp else (_user_name(), _group_name())
        (root / "etc/cups-files.conf").write_text(CUPS_FILES_CONF.format(root=root, user=user, group=group))
        (root / "etc/cupsd.conf").write_text(CUPSD_CONF.format(root=root))
        self.process = subprocess.Popen(
            [CUPSD, "-f", "-c", str(root / "etc/cupsd.conf"), "-s", str(root / "etc/cups-files.conf")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._wait_ready()
        self.wedged = _listen(root / "wedged.sock")

    def _wait_ready(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("cupsd ended at start: " + self.process.stderr.read().decode(errors="replace")
                                   + self._error_log())
            try:
                with socket.socket(socket.AF_UNIX) as probe:
                    probe.connect(str(self.socket))
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("cupsd did not open its socket" + self._error_log())

    def _error_log(self):
        log = self.root / "log/error_log"
        return "\n" + log.read_text(errors="replace") if log.exists() else ""

    def lpadmin(self, *args):
        subprocess.run([LPADMIN, *args], env=self.env(), check=True, timeout=30,
                       stdout=subprocess.DEVNULL)

    def add_queue(self, name, device):
        self.lpadmin("-p", name, "-v", device, "-E")

    def add_standard_queues(self):
        self.add_queue("Office_Laser", f"capture:{self.root}/captured/office")
        self.add_queue("XP-80C", f"capture:{self.root}/captured/xp")
        self.add_queue("Receipt_Printer", "file:///dev/null")
        self.lpadmin("-d", "XP-80C")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def _has_user(name):
    try:
        import pwd
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def _user_name():
    import pwd
    return pwd.getpwuid(os.geteuid()).pw_name


def _group_name():
    import grp
    return grp.getgrgid(os.getegid()).gr_name


def main():
    parser = argparse.ArgumentParser(description="Run a command against a private print service.")
    parser.add_argument("--queues", choices=["standard", "none"], default="standard")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command given")
    enter_namespaces()
    with tempfile.TemporaryDirectory(prefix="zavo-cups-") as root:
        os.chmod(root, 0o755)
        service = PrivateCups(root)
        try:
            service.start()
            if options.queues == "standard":
                service.add_standard_queues()
            return subprocess.run(command, env=service.env()).returncode
        finally:
            service.stop()


if __name__ == "__main__":
    sys.exit(main())
