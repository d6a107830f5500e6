#!/usr/bin/env python3
"""Fails when an include crosses the layers of the source tree.

Each folder of src/ (and manifest/) may include headers of the layers below
it and of its own, never of a layer above; inside src/platform/ the same
holds for its rooms (async, url, net, os, codec, bridge). Toolkit headers (GTK, GLib,
WebKitGTK, the tray library) belong to the GTK backend in src/platform/gtk/
alone; other system and library headers (curl, Asio, POSIX, ...) to
src/platform/ alone.

    tools/check-layers.py [ROOT]     exit status 1 and one line per crossing
"""
import re
import sys
from pathlib import Path

# Layer -> the layers its files may include, itself included.
BELOW = {
    "platform": {"platform"},
    "manifest": {"platform", "manifest"},
    "core": {"platform", "core"},
    "journal": {"platform", "core", "journal"},
    "config": {"platform", "core", "config"},
    "attempts": {"platform", "core", "journal", "attempts"},
    "printing": {"platform", "core", "config", "journal", "attempts", "printing"},
    "discovery": {"platform", "core", "config", "discovery"},
    "update": {"platform", "core", "config", "update"},
    "lib": {"platform", "manifest", "core", "journal", "config", "attempts", "printing", "discovery", "update",
            "lib"},
    "main.cpp": {"lib"},
}
# Rooms of src/platform/ -> the rooms their files may include, themselves
# included ("" is the platform's root: the shell interface, Result, the
# logger). The GTK backend may include every room.
ROOMS = {
    "": {"", "async", "os"},
    "async": {"", "async"},
    "url": {"", "url"},
    "codec": {"", "codec"},
    "os": {"", "async", "os"},
    "net": {"", "async", "os", "net"},
    "bridge": {"", "os", "bridge"},
}
# Generated headers and the layers that may include them.
GENERATED = {
    "deployment.h": set(BELOW) - {"platform"},
    "bridge_script_source.h": {"lib"},
}
TOOLKIT = re.compile(r"(gtk|gdk|glib|gio|gobject|webkit2?|jsc|libsoup|libayatana-appindicator|libappindicator)[/.]")
SYSTEM = re.compile(
    r"(asio|curl|idn2|unicode/|sodium|archive|png|brotli|pthread|unistd|fcntl|spawn|signal|poll|dlfcn|ifaddrs|"
    r"sys/|netinet/|arpa/|net/|linux/)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path: Path, root: Path) -> str:
    rel = path.relative_to(root).parts
    if rel[0] == "manifest":
        return "manifest"
    if rel[:2] == ("src", "main.cpp"):
        return "main.cpp"
    return rel[1]


def room_of(parts) -> str:
    """The room of a path below src/platform/ ("" for the root)."""
    return parts[0] if len(parts) > 1 else ""


def crossings(root: Path):
    files = [p for p in (root / "src").rglob("*") if p.suffix in (".h", ".cpp")]
    files += [p for p in (root / "manifest").glob("*") if p.suffix in (".h", ".cpp")]
    for path in sorted(files):
        layer = layer_of(path, root)
        if layer not in BELOW:
            yield f"{path.relative_to(root)}: folder {layer!r} is not a known layer"
            continue
        in_gtk = path.relative_to(root).parts[:3] == ("src", "platform", "gtk")
        room = room_of(path.relative_to(root).parts[2:]) if layer == "platform" else None
        if room is not None and room not in ROOMS and not in_gtk:
            yield f"{path.relative_to(root)}: folder {room!r} is not a known room of src/platform/"
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, header = match.groups()
            where = f"{path.relative_to(root)}:{number}: {line.strip()}"
            if kind == "<":
                if TOOLKIT.match(header) and not in_gtk:
                    yield f"{where}  (toolkit header outside src/platform/gtk/)"
                elif SYSTEM.match(header) and layer != "platform":
                    yield f"{where}  (system or library header outside src/platform/)"
                continue
            if header in GENERATED:
                if layer not in GENERATED[header]:
                    yield f"{where}  (generated header {header} is not for {layer})"
                continue
            target = header.split("/")[0]
            if "/" not in header:
                yield f"{where}  (include project headers by their layer folder)"
            elif target not in BELOW[layer]:
                yield f"{where}  ({layer} may not include {target})"
            elif header.startswith("platform/gtk/") and not in_gtk:
                yield f"{where}  (the GTK backend is internal to src/platform/gtk/)"
            elif room is not None and not in_gtk and target == "platform":
                wanted = room_of(header.split("/")[1:])
                if wanted not in ROOMS[room]:
                    yield f"{where}  (platform room {room or 'root'!r} may not include {wanted or 'root'!r})"


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[1])
    found = list(crossings(root))
    for line in found:
        print(line)
    if found:
        print(f"check-layers: {len(found)} include(s) cross the layers")
        return 1
    print("check-layers: no include crosses the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
