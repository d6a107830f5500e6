"""What a person sees on the test display: windows, focus, pixels.

These helpers ask the X server (xwininfo, xprop, xdotool, ImageMagick's
import), not the application, so a check built on them does not trust the
application's own report about its windows.
"""

import ctypes
import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

_TIMEOUT = 15


def _run(display, args):
    done = subprocess.run(args, capture_output=True, text=True, timeout=_TIMEOUT,
                          env={"DISPLAY": display, "PATH": "/usr/bin:/bin"})
    if done.returncode != 0:
        raise RuntimeError(f"{args[0]} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def find_windows(display, title):
    """Ids of the top-level client windows whose name is exactly title."""
    done = subprocess.run(["xdotool", "search", "--name", f"^{re.escape(title)}$"],
                          capture_output=True, text=True, timeout=_TIMEOUT,
                          env={"DISPLAY": display, "PATH": "/usr/bin:/bin"})
    # xdotool exits with 1 when nothing matches.
    ids = [int(line) for line in done.stdout.split()]
    return [wid for wid in ids if window_has_wm_state(display, wid)]


def window_has_wm_state(display, wid):
    """True for windows the window manager manages (not GTK's helper windows)."""
    out = _run(display, ["xprop", "-id", str(wid), "WM_STATE"])
    return "window state:" in out


@dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int


def geometry(display, wid):
    """Absolute position and size of a client window (its inner area)."""
    out = _run(display, ["xwininfo", "-id", str(wid)])

    def field(name):
        return int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))

    return Geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                    field("Width"), field("Height"))


def wm_state_atoms(display, wid):
    """The _NET_WM_STATE atoms of a window, e.g. {"_NET_WM_STATE_HIDDEN"}."""
    out = _run(display, ["xprop", "-id", str(wid), "_NET_WM_STATE"])
    return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))


def active_window(display):
    """Window id the window manager reports as focused, or None."""
    out = _run(display, ["xprop", "-root", "_NET_ACTIVE_WINDOW"])
    match = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(match.group(1), 16) if match else None


def transient_for(display, wid):
    """The window a window is transient for (WM_TRANSIENT_FOR), or None."""
    out = _run(display, ["xprop", "-id", str(wid), "WM_TRANSIENT_FOR"])
    match = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(match.group(1), 16) if match else None


def stacking_order(display):
    """Managed windows from bottom to top (_NET_CLIENT_LIST_STACKING)."""
    out = _run(display, ["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
    return [int(wid, 16) for wid in re.findall(r"0x[0-9a-f]+", out)]


def set_maximized(display, wid, on):
    """Asks the window manager to maximize or restore a window, as its
    title-bar button does (a _NET_WM_STATE client message to the root)."""
    _send_wm_state(display, wid, 1 if on else 0,
                   ["_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"])


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _send_wm_state(display, wid, action, state_atoms):
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_Event)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = wid
        event.client.message_type = xlib.XInternAtom(dpy, b"_NET_WM_STATE", 0)
        event.client.format = 32
        atoms = [xlib.XInternAtom(dpy, name.encode(), 0) for name in state_atoms]
        event.client.data[0] = action  # 0 remove, 1 add, 2 toggle
        event.client.data[1] = atoms[0]
        event.client.data[2] = atoms[1] if len(atoms) > 1 else 0
        event.client.data[3] = 1  # from a normal application
        substructure = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        xlib.XSendEvent(dpy, xlib.XDefaultRootWindow(dpy), 0, substructure, ctypes.byref(event))
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)


def window_manager_running(display):
    out = _run(display, ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
    return "window id #" in out


def minimize(display, wid):
    _run(display, ["xdotool", "windowminimize", str(wid)])


def press(display, wid, keys):
    """A real key press into the window, as from the keyboard."""
    _run(display, ["xdotool", "windowactivate", "--sync", str(wid), "key", "--clearmodifiers", keys])


def click(display, x, y):
    """A real left click at a point of the screen."""
    _run(display, ["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])


def request_close(display, wid):
    """Asks the window manager to close the window, as its close button does."""
    _run(display, ["xdotool", "windowactivate", "--sync", str(wid), "key", "--clearmodifiers", "alt+F4"])


def screenshot(display, path):
    """Writes the whole screen to path (PNG when the name ends in .png)."""
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    _run(display, ["import", "-window", "root", str(path)])
    return Path(path)


class Screen:
    """One captured frame of the whole screen, read pixel by pixel."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self._rgb = width, height, rgb

    @classmethod
    def capture(cls, display):
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                             capture_output=True, timeout=_TIMEOUT, check=True,
                             env={"DISPLAY": display, "PATH": "/usr/bin:/bin"}).stdout
        return cls.from_ppm(raw)

    @classmethod
    def from_ppm(cls, raw):
        # Binary PPM: "P6", width, height, maxval, one white-space byte, pixels.
        fields, pos = [], 0
        while len(fields) < 4:
            while raw[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not raw[end:end + 1].isspace():
                end += 1
            fields.append(raw[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError(f"not an 8-bit binary PPM: {fields!r}")
        width, height = int(fields[1]), int(fields[2])
        return cls(width, height, raw[pos + 1:pos + 1 + width * height * 3])

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self._rgb[offset:offset + 3])
