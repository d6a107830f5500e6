"""What /proc says about the application's processes: children and open files."""

import os
from dataclasses import dataclass

_SO_ACCEPTCON = 0x10000


@dataclass
class Process:
    pid: int
    program: str  # the executable's base name, from the command line


def _parent_of(pid):
    with open(f"/proc/{pid}/stat") as stat:
        # The command name in brackets may hold spaces; the fields after it do not.
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def _program_of(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
        return os.path.basename(cmdline.read().split(b"\0", 1)[0].decode(errors="replace"))


def descendants(pid):
    """Every living process below pid, children of children included."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parents[int(entry)] = _parent_of(entry)
            except (OSError, IndexError, ValueError):
                pass  # ended while we looked
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for child, its_parent in parents.items():
            if its_parent == parent:
                try:
                    found.append(Process(child, _program_of(child)))
                except OSError:
                    continue
                frontier.append(child)
    return found


def open_files(pid):
    """What each descriptor of pid refers to: a path, or socket:[inode], ..."""
    targets = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            targets[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass  # closed while we looked
    return targets


def unix_socket_inode(path):
    """The inode of the listening Unix socket bound at path, as descriptors show it."""
    with open("/proc/net/unix") as table:
        for line in table.read().splitlines()[1:]:
            fields = line.split()
            # Accepted connections show the path too; the listener has the accepting flag.
            if len(fields) >= 8 and fields[7] == path and int(fields[3], 16) & _SO_ACCEPTCON:
                return int(fields[6])
    raise AssertionError(f"no Unix socket listens at {path}")
