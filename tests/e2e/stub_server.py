"""A stand-in for the CRM: an HTTPS server on loopback whose answers a test sets.

Every request is recorded. A route answers with a status and a body, or never
answers (the client sees a request that hangs until the server stops).
"""

import http.server
import random
import socket
import ssl
import struct
import threading
import time
import zlib
from dataclasses import dataclass, field
from urllib.parse import urlsplit

CRM_STUB_PAGE = """<!doctype html>
<html lang="ru">
<head><meta charset="utf-8"><title>CRM stub</title></head>
<body><h1 id="crm-stub">CRM stub</h1></body>
</html>
"""

_HANG_LIMIT = 300  # seconds a never-answering route holds its connection at most


def tiny_png():
    """A 1 x 1 opaque PNG, for image-loading checks."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"\x00\xff\x00\x00")
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels)
            + chunk(b"IEND", b""))


def noise_png(width, height, seed):
    """An RGB PNG of noise, about 3 x width x height bytes: a picture that
    compresses no better than a photograph."""
    raw = bytearray(random.Random(seed).randbytes(height * (3 * width + 1)))
    raw[::3 * width + 1] = bytes(height)  # filter type 0 at the start of every row

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 1))
            + chunk(b"IEND", b""))


@dataclass
class Route:
    status: int = 200
    body: bytes = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict = field(default_factory=dict)
    hang: bool = False


@dataclass
class Request:
    method: str
    path: str      # with the query, as sent
    host: str      # the Host header
    headers: dict
    at: float      # time.monotonic() when it arrived


class StubServer:
    def __init__(self, cert, key, host="127.0.0.1", port=8443):
        self.host, self.port = host, port
        self._cert, self._key = str(cert), str(key)
        self._routes = {}
        self._requests = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._httpd = None
        self._thread = None
        self.reset()

    @property
    def origin(self):
        return f"https://{self.host}:{self.port}"

    def reset(self):
        """Back to the default CRM: "/" is the stub page, "/auth" is down (503)."""
        with self._lock:
            self._routes = {
                "/": Route(body=CRM_STUB_PAGE.encode()),
                "/auth": Route(status=503, body=b"unavailable", content_type="text/plain"),
            }
            self._requests = []

    def set_route(self, path, body=b"", status=200, content_type="text/html; charset=utf-8",
                  headers=None, hang=False):
        if isinstance(body, str):
            body = body.encode()
        with self._lock:
            self._routes[path] = Route(status, body, content_type, dict(headers or {}), hang)

    def set_auth(self, status):
        """status: an HTTP status (200, 302, 503, ...) or "hang" for no answer."""
        if status == "hang":
            self.set_route("/auth", hang=True)
        else:
            headers = {"Location": "/"} if 300 <= status < 400 else {}
            self.set_route("/auth", status=status, body=b"", content_type="text/plain",
                           headers=headers)

    def requests(self, path=None):
        """Recorded requests, optionally only those whose path (no query) is path."""
        with self._lock:
            found = list(self._requests)
        if path is None:
            return found
        return [r for r in found if urlsplit(r.path).path == path]

    def start(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self._cert, self._key)
        self._stopping.clear()
        self._httpd = _TlsServer((self.host, self.port), _handler_for(self), context)
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._httpd is None:
            return
        self._stopping.set()
        self._httpd.shutdown()
        self._httpd.server_close()
        self._httpd.drop_connections()
        self._thread.join(timeout=5)
        self._httpd = None

    def _route_for(self, raw_path):
        with self._lock:
            return self._routes.get(urlsplit(raw_path).path)

    def _record(self, handler):
        request = Request(handler.command, handler.path, handler.headers.get("Host", ""),
                          dict(handler.headers.items()), time.monotonic())
        with self._lock:
            self._requests.append(request)


class _TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context):
        self._context = context
        self._open = set()
        self._open_lock = threading.Lock()
        super().__init__(address, handler)

    def get_request(self):
        # The handshake runs later in the connection's own thread, so a client
        # that connects and stalls cannot block the accept loop.
        sock, address = self.socket.accept()
        wrapped = self._context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        with self._open_lock:
            self._open.add(wrapped)
        return wrapped, address

    def shutdown_request(self, request):
        with self._open_lock:
            self._open.discard(request)
        super().shutdown_request(request)

    def drop_connections(self):
        """Ends kept-alive connections too: a stopped server is one that
        nobody can reach, not one that still answers old clients."""
        with self._open_lock:
            open_now = list(self._open)
        for sock in open_now:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # clients dropping connections (or failing TLS) are normal here


def _handler_for(stub):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            self.request.settimeout(30)
            self.request.do_handshake()
            super().setup()

        def log_message(self, *args):
            pass

        def do_GET(self):
            self._answer(send_body=True)

        def do_HEAD(self):
            self._answer(send_body=False)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length:
                self.rfile.read(length)
            self._answer(send_body=True)

        def _answer(self, send_body):
            stub._record(self)
            route = stub._route_for(self.path)
            if route is None:
                route = Route(status=404, body=b"not found", content_type="text/plain")
            if route.hang:
                stub._stopping.wait(_HANG_LIMIT)
                self.close_connection = True
                return
            self.send_response(route.status)
            self.send_header("Content-Type", route.content_type)
            self.send_header("Content-Length", str(len(route.body)))
            self.send_header("Cache-Control", "no-store")
            for name, value in route.headers.items():
                self.send_header(name, value)
            self.end_headers()
            if send_body:
                self.wfile.write(route.body)

    return Handler
