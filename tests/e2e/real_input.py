"""Real mouse and keyboard input into a page of the application, as a person
gives it: xdotool moves the pointer onto an element and clicks, or types into
the focused field. Only scrolling the element into view is done by script.
"""

import json
import subprocess
import time

import harness
from harness import x11

_XDOTOOL_TIMEOUT = 15


def _xdotool(display, *args):
    subprocess.run(["xdotool", *args], check=True, timeout=_XDOTOOL_TIMEOUT,
                   env={"DISPLAY": display, "PATH": "/usr/bin:/bin"})


def app_window(display, app, label):
    """The X id of the app's window showing label's page: the one whose inner
    size is the page's (the main window and the settings window share their
    title)."""
    def find():
        width, height = app.eval("return [innerWidth, innerHeight]", label=label, timeout=3)
        for wid in x11.find_windows(display, "ZAVO CRM"):
            g = x11.geometry(display, wid)
            # The main window's menu bar sits above its web view.
            if g.width == width and height <= g.height <= height + 40:
                return wid
        return None
    return harness.wait_until(find, 10, f"the X window of {label}")


class RealInput:
    """Clicks and typing into one window of one app."""

    def __init__(self, display, app, label):
        self.display, self.app, self.label = display, app, label
        self.wid = app_window(display, app, label)

    def run(self, script):
        return self.app.eval(script, label=self.label)

    def point(self, selector):
        """The screen point in the middle of the element, scrolled into view."""
        box = self.run(f"""
            const node = document.querySelector({json.dumps(selector)});
            node.scrollIntoView({{block: 'center'}});
            const r = node.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2, innerWidth, innerHeight];""")
        x, y, width, height = box
        g = x11.geometry(self.display, self.wid)
        # The web view fills the window below any menu bar.
        return int(g.x + (g.width - width) + x), int(g.y + (g.height - height) + y)

    def click(self, selector):
        x, y = self.point(selector)
        # Without --sync: it waits for a motion that never comes when the
        # pointer is already there.
        _xdotool(self.display, "mousemove", str(x), str(y), "sleep", "0.1", "click", "1")
        time.sleep(0.2)

    def type_into(self, selector, text):
        """Clicks the field, selects what it holds and types text over it (an
        empty text deletes it)."""
        self.click(selector)
        _xdotool(self.display, "key", "--clearmodifiers", "ctrl+a", "BackSpace")
        if text:
            _xdotool(self.display, "type", "--delay", "20", text)
        time.sleep(0.2)

    def press(self, keys):
        _xdotool(self.display, "key", "--clearmodifiers", keys)
        time.sleep(0.2)

    def in_view(self, element_id):
        """Whether the element lies wholly inside the window."""
        return self.run(f"""
            const r = document.getElementById({json.dumps(element_id)}).getBoundingClientRect();
            return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight;""")

    def choose(self, selector, value):
        """Opens the choice with a click and picks value with the arrow keys
        and Enter, as from the keyboard in the open list."""
        steps = self.run(f"""
            const node = document.querySelector({json.dumps(selector)});
            const values = [...node.options].map((o) => o.value);
            return values.indexOf({json.dumps(value)}) - node.selectedIndex;""")
        self.click(selector)
        time.sleep(0.5)
        for _ in range(abs(steps)):
            self.press("Down" if steps > 0 else "Up")
        self.press("Return")
