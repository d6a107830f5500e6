#!/usr/bin/env python3
"""A fake ESC/POS network printer for tests.

    fake_printer.py serve --listen HOST:PORT --out DIR [--mode MODE]
                          [--max-connections N] [--resume-after S | --reset-after S]
                          [--rate B] [--png]
    fake_printer.py decode STREAM PNG

serve listens on HOST:PORT and records the bytes of connection n (from 1) to
DIR/conn-n.bin. It reports on standard output, one line each, flushed:
"listening HOST:PORT" once ready, "open n" per accepted connection and
"closed n BYTES" when the connection has ended (the sender finished, or
either side reset it), with the bytes read.
Modes:
    record  read every connection to its end (default)
    stall   accept and never read: the sender's writes stop once the small
            receive buffer and its own send buffer are full
    refuse  bind the port but never listen: every connection is refused
    reset-at-cut
            read up to the cut command that ends the stream (GS V 66 0), then
            reset the connection instead of closing it, as some printers do
    reset-midway
            read the first 4,096 bytes, then reset the connection (a
            shorter stream is read to its end)
    slow    read every connection to its end, at most --rate bytes a second
            (default 10240) through a small receive buffer, as a printer
            that prints as fast as its paper moves
With --max-connections N the listener closes after the N-th connection, so
later ones are refused. With --resume-after S a stalling printer starts
reading its connections S seconds after it started, as a printer does once
its paper is refilled: what then arrives is what the sender left in the
network for it. With --reset-after S it resets them unread instead, as a
printer switched off with tickets waiting, and reports "reset". With --png
each finished stream is also decoded to DIR/conn-n.png. The process runs
until it is terminated.

decode turns the GS v 0 raster bands of a stream into a black-and-white PNG
for a person to look at; a stream it cannot follow is an error.

Run it only on loopback or inside a network namespace of the test's own.
"""

import argparse
import os
import selectors
import signal
import socket
import struct
import sys
import time
import zlib

# Small enough that a stalled printer stops a sender after a few chunks.
STALL_RCVBUF = 4096
SLOW_TURNS_PER_SECOND = 10
MAX_STREAM = 64 << 20
CUT = b"\x1d\x56\x42\x00"
MIDWAY = 4096


def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def parse_address(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


class Recorder:
    def __init__(self, out, png):
        self.out, self.png = out, png
        self.files, self.sizes, self.tails, self.count = {}, {}, {}, 0

    def open(self, conn):
        self.count += 1
        number = self.count
        self.files[conn] = (number, open(os.path.join(self.out, f"conn-{number}.bin"), "wb"))
        self.sizes[conn] = 0
        self.tails[conn] = b""
        report(f"open {number}")
        return number

    def data(self, conn, chunk):
        number, file = self.files[conn]
        self.sizes[conn] += len(chunk)
        if self.sizes[conn] > MAX_STREAM:
            raise RuntimeError(f"connection {number} sent more than {MAX_STREAM} bytes")
        file.write(chunk)
        self.tails[conn] = (self.tails[conn] + chunk)[-len(CUT):]

    def close(self, conn):
        number, file = self.files.pop(conn)
        file.close()
        if self.png:
            path = os.path.join(self.out, f"conn-{number}")
            try:
                decode_file(path + ".bin", path + ".png")
            except ValueError as error:
                report(f"undecodable {number}: {error}")
        del self.tails[conn]
        report(f"closed {number} {self.sizes.pop(conn)}")


def serve(args):
    host, port = parse_address(args.listen)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.mode in ("stall", "slow"):
        # Inherited by accepted sockets; must be set before listen.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, STALL_RCVBUF)
    listener.bind((host, port))
    if args.mode != "refuse":
        listener.listen(16)
    report(f"listening {host}:{listener.getsockname()[1]}")
    if args.mode == "refuse":
        while True:
            signal.pause()  # nothing to do until terminated
    recorder = Recorder(args.out, args.png)
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "accept")
    stalled = []
    later = args.resume_after if args.resume_after is not None else args.reset_after
    wake_at = time.monotonic() + later if later is not None else None
    # slow: a connection read from rests until its next turn.
    resting = {}  # conn -> time.monotonic() of its next read
    slice_bytes = max(1, args.rate // SLOW_TURNS_PER_SECOND)
    while True:
        wakes = [at for at in (wake_at, *resting.values()) if at is not None]
        timeout = None if not wakes else max(0.0, min(wakes) - time.monotonic())
        events = selector.select(timeout)
        for conn, at in list(resting.items()):
            if time.monotonic() >= at:
                del resting[conn]
                selector.register(conn, selectors.EVENT_READ, "read")
        if wake_at is not None and time.monotonic() >= wake_at:
            wake_at = None
            for conn in stalled:
                if args.resume_after is not None:
                    selector.register(conn, selectors.EVENT_READ, "read")
                else:
                    recorder.close(conn)
                    reset(conn)
            report("resumed" if args.resume_after is not None else "reset")
            stalled = None
        for key, _ in events:
            if key.data == "accept":
                conn, _ = listener.accept()
                recorder.open(conn)
                if args.max_connections and recorder.count >= args.max_connections:
                    selector.unregister(listener)
                    listener.close()
                if args.mode == "stall" and stalled is not None:
                    stalled.append(conn)  # kept open, not read
                else:
                    selector.register(conn, selectors.EVENT_READ, "read")
                continue
            conn = key.fileobj
            wanted = MIDWAY - recorder.sizes[conn] if args.mode == "reset-midway" else 65536
            try:
                chunk = conn.recv(slice_bytes if args.mode == "slow" else wanted)
            except ConnectionResetError:
                chunk = b""
            if chunk:
                recorder.data(conn, chunk)
                if args.mode == "slow":
                    selector.unregister(conn)
                    resting[conn] = time.monotonic() + 1 / SLOW_TURNS_PER_SECOND
                    continue
                if not resets_now(args.mode, recorder, conn):
                    continue
                selector.unregister(conn)
                recorder.close(conn)
                reset(conn)
                continue
            selector.unregister(conn)
            recorder.close(conn)
            conn.close()


def reset(conn):
    """Ends the connection with a reset, whether or not data is left unread."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def resets_now(mode, recorder, conn):
    if mode == "reset-at-cut":
        return recorder.tails[conn] == CUT
    return mode == "reset-midway" and recorder.sizes[conn] >= MIDWAY


def bands(stream):
    """Yields (bytes per row, rows, data) for each GS v 0 band of the stream."""
    start, end = b"\x1b\x40\x1b\x61\x00", b"\x1b\x64\x03\x1d\x56\x42\x00"
    if not stream.startswith(start) or not stream.endswith(end):
        raise ValueError("stream does not start with ESC @ ESC a 0 or end with ESC d 3 GS V 66 0")
    at, stop = len(start), len(stream) - len(end)
    while at < stop:
        if stream[at:at + 4] != b"\x1d\x76\x30\x00" or stop - at < 8:
            raise ValueError(f"no GS v 0 band header at byte {at}")
        row_bytes, rows = struct.unpack_from("<HH", stream, at + 4)
        size = row_bytes * rows
        if row_bytes == 0 or rows == 0 or at + 8 + size > stop:
            raise ValueError(f"band at byte {at} does not fit the stream")
        yield row_bytes, rows, stream[at + 8:at + 8 + size]
        at += 8 + size


def to_png(width, rows):
    """A 1-bit greyscale PNG; ESC/POS 1 is a dot (black), PNG 1 is white."""
    raw = b"".join(b"\x00" + bytes(255 - b for b in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, len(rows), 1, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def decode(stream):
    rows, width_bytes = [], None
    for row_bytes, count, data in bands(stream):
        if width_bytes not in (None, row_bytes):
            raise ValueError("bands of different widths")
        width_bytes = row_bytes
        rows += [data[i * row_bytes:(i + 1) * row_bytes] for i in range(count)]
    if not rows:
        raise ValueError("stream holds no band")
    return to_png(width_bytes * 8, rows)


def decode_file(stream_path, png_path):
    with open(stream_path, "rb") as file:
        png = decode(file.read(MAX_STREAM + 1))
    with open(png_path, "wb") as file:
        file.write(png)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    serve_args = commands.add_parser("serve")
    serve_args.add_argument("--listen", required=True)
    serve_args.add_argument("--out", required=True)
    serve_args.add_argument("--mode", default="record",
                            choices=["record", "stall", "refuse", "slow", "reset-at-cut", "reset-midway"])
    serve_args.add_argument("--rate", type=int, default=10240)
    serve_args.add_argument("--max-connections", type=int, default=0)
    serve_args.add_argument("--resume-after", type=float)
    serve_args.add_argument("--reset-after", type=float)
    serve_args.add_argument("--png", action="store_true")
    decode_args = commands.add_parser("decode")
    decode_args.add_argument("stream")
    decode_args.add_argument("png")
    args = parser.parse_args()
    if args.command == "serve":
        serve(args)
    else:
        decode_file(args.stream, args.png)


if __name__ == "__main__":
    main()
