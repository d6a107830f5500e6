#!/usr/bin/env python3
"""A small HTTPS update server on 127.0.0.1 for the updater's tests.

    update_server.py CERT KEY ROUTES_JSON PORT_FILE [PORT]

Answers GET by the route of its path in ROUTES_JSON, read again on every
request so a test can change it: {"/latest.json": {"status": 200,
"file": "/path", "body": "text", "no_length": false, "stall_after": null}}.
"file" or "body" gives the bytes; "no_length" leaves out Content-Length
and ends the body by closing; "stall_after" sends that many bytes and then
nothing more; "block_delay" waits that many seconds before each 16 KiB
block; "trickle" sends the body that many bytes a second, one at a
time; "headers" adds header fields ({"Location": ...} for a redirect);
"content_length" sends that text as Content-Length and ends the body by
closing. Each request's path and headers are appended, one JSON line
each, to ROUTES_JSON + ".log". Listens on PORT (default: any free port) and writes the port to PORT_FILE.
"""
import http.server
import json
import pathlib
import ssl
import sys
import time


def main():
    cert, key, routes_path, port_file = sys.argv[1:5]
    port = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    routes = pathlib.Path(routes_path)
    log = pathlib.Path(routes_path + ".log")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with log.open("a") as out:
                out.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
            route = json.loads(routes.read_text()).get(self.path, {"status": 404})
            body = b""
            if "file" in route:
                body = pathlib.Path(route["file"]).read_bytes()
            elif "body" in route:
                body = route["body"].encode()
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if "content_length" in route:
                self.send_header("Content-Length", route["content_length"])
                self.send_header("Connection", "close")
                self.close_connection = True
            elif route.get("no_length"):
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            stall = route.get("stall_after")
            if stall is not None:
                self.wfile.write(body[:stall])
                self.wfile.flush()
                time.sleep(3600)
            trickle = route.get("trickle")
            if trickle:
                for at in range(len(body)):
                    self.wfile.write(body[at:at + 1])
                    self.wfile.flush()
                    time.sleep(1 / trickle)
                return
            # Several writes, so the client sees several blocks.
            for start in range(0, len(body), 16384):
                time.sleep(route.get("block_delay", 0))
                self.wfile.write(body[start:start + 16384])
                self.wfile.flush()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    pathlib.Path(port_file + ".new").write_text(str(server.server_address[1]))
    pathlib.Path(port_file + ".new").rename(port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
