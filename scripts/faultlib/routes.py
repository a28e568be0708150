"""The hostile HTTP server and what it does for a path: each route is a record of its own that
knows how to answer (a body, a redirect, an endless, stalled, trickling or cut body)."""

import contextlib
import socket
import threading
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def announce(handler, status, body):
    """The status line and headers of an answer that says it holds all of `body`."""
    handler.send_response(status)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()


def send_part(handler, data):
    handler.wfile.write(data)
    handler.wfile.flush()


@dataclass(frozen=True)
class Body:
    status: int
    body: bytes

    def serve(self, handler, stopping):
        announce(handler, self.status, self.body)
        handler.wfile.write(self.body)


@dataclass(frozen=True)
class Redirect:
    status: int
    location: str

    def serve(self, handler, stopping):
        handler.send_response(self.status)
        handler.send_header("Location", self.location)
        handler.send_header("Content-Length", "0")
        handler.end_headers()


@dataclass(frozen=True)
class Endless:
    """A body without a length that never ends: `pattern` over and over."""
    status: int
    pattern: bytes

    def serve(self, handler, stopping):
        handler.send_response(self.status)
        handler.end_headers()
        chunk = (self.pattern * (65536 // len(self.pattern) + 1))[:65536]
        while not stopping.is_set():
            handler.wfile.write(chunk)


@dataclass(frozen=True)
class StallBeforeHeaders:
    """The request read, then nothing for `seconds`."""
    seconds: float

    def serve(self, handler, stopping):
        stopping.wait(self.seconds)


@dataclass(frozen=True)
class StallAfter:
    """The headers of all of `body`, its first `sent` bytes, then nothing."""
    status: int
    body: bytes
    sent: int

    def serve(self, handler, stopping):
        announce(handler, self.status, self.body)
        send_part(handler, self.body[:self.sent])
        stopping.wait(600)


@dataclass(frozen=True)
class Trickle:
    """`body` in pieces of `piece` bytes, `delay` seconds apart."""
    status: int
    body: bytes
    piece: int
    delay: float

    def serve(self, handler, stopping):
        announce(handler, self.status, self.body)
        for at in range(0, len(self.body), self.piece):
            send_part(handler, self.body[at:at + self.piece])
            if stopping.wait(self.delay):
                return


@dataclass(frozen=True)
class Cut:
    """The headers of all of `body`, its first `sent` bytes, then the connection shut."""
    status: int
    body: bytes
    sent: int

    def serve(self, handler, stopping):
        announce(handler, self.status, self.body)
        send_part(handler, self.body[:self.sent])
        handler.close_connection = True
        with contextlib.suppress(OSError):
            handler.connection.shutdown(socket.SHUT_RDWR)


NOT_FOUND = Body(404, b"<!DOCTYPE html><html><body>404 Not Found</body></html>\n")


class Hostile:
    """A misbehaving HTTP server answering each path by its route in `routes`. Paths not listed
    that end in ".mz" get `default_mz`, any others a 404 page."""

    def __init__(self, port=0, tls_context=None):
        self.routes = {}
        self.default_mz = None
        self.requests = []
        self.stopping = threading.Event()
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):  # noqa: N802
                path = self.path.split("?", 1)[0]
                owner.requests.append(path)
                route = owner.routes.get(path)
                if route is None and path.endswith(".mz") and owner.default_mz is not None:
                    route = Body(200, owner.default_mz)
                if route is None:
                    route = NOT_FOUND
                with contextlib.suppress(OSError):
                    route.serve(self, owner.stopping)

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        if tls_context is not None:
            self.server.socket = tls_context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()
