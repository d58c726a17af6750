"""The update server of the end-to-end tests: HTTPS on localhost (IPv4 and
IPv6 loopback) with the test certificate, a route table the test fills and a
log of every request it answered."""

from __future__ import annotations

import http.server
import socket
import ssl
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
TLS = ROOT / "tests" / "fixtures" / "tls"


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):  # refused handshakes and the like
        pass


class _Server6(_Server):
    address_family = socket.AF_INET6


class UpdateServer:
    """routes maps a path to (status, content type, body bytes[, headers]);
    other paths get 404. requests lists (path, headers) in arrival order."""

    def __init__(self, port: int):
        self.port = port
        self.routes: dict[str, tuple[int, str, bytes]] = {}
        self.requests: list[tuple[str, dict[str, str]]] = []
        self._lock = threading.Lock()
        self._servers: list[_Server] = []
        self._threads: list[threading.Thread] = []

    def url(self, path: str) -> str:
        return f"https://localhost:{self.port}/{path.lstrip('/')}"

    def paths(self) -> list[str]:
        with self._lock:
            return [path for path, _ in self.requests]

    def start(self) -> "UpdateServer":
        server = self
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(TLS / "server.pem"), str(TLS / "server.key"))

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):  # quiet
                pass

            def do_GET(self):
                with server._lock:
                    server.requests.append((self.path, {k.lower(): v for k, v in self.headers.items()}))
                    route = server.routes.get(self.path, (404, "text/plain", b"not here"))
                status, content_type, body = route[:3]
                self.send_response(status)
                for name, value in (route[3] if len(route) > 3 else {}).items():
                    self.send_header(name, value)
                if status != 204:
                    self.send_header("Content-Type", content_type)
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

        self._servers.append(_Server(("127.0.0.1", self.port), Handler))
        try:
            self._servers.append(_Server6(("::1", self.port), Handler))
        except OSError:
            pass  # no IPv6 loopback here
        for s in self._servers:
            s.socket = context.wrap_socket(s.socket, server_side=True)
            t = threading.Thread(target=s.serve_forever, daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self) -> None:
        for s in self._servers:
            s.shutdown()
            s.server_close()
        for t in self._threads:
            t.join(timeout=10)
