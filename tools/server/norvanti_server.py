#!/usr/bin/env python3
"""The bundled local HTTP(S) server for rehearsing a deployment.

It answers the installer's requests from a table of scripted answers (routes),
serves agent packages from a folder, and records every request it receives,
so an administrator (or a test) can see exactly what the installer sent.
Python 3 standard library only.

In a program:

    server = TestServer(host="127.0.0.1", port=0, certfile="server.pem",
                        keyfile="server.key", files_dir="/srv/packages")
    server.start()                      # server.port holds the real port
    server.set_route("POST", "/rmm-web/rmm/getInstallerInfoForRegAsset",
                     {"json": {...}}, {"status": 500, "body": "busy"})
    ...
    server.requests_to("/rmm-web/rmm/getInstallerInfoForRegAsset")
    server.stop()

A response is a dict; every key is optional:
    status       status code (200; 302 when "redirect" is given)
    json         object sent as the JSON body (Content-Type application/json
                 unless "headers" names one)
    body         str (sent as UTF-8) or bytes
    headers      dict of extra answer headers
    delay        seconds to wait before answering
    gzip         true: the body is gzip-compressed and labelled so
    file         name of a file in files_dir streamed as the body (instead
                 of json/body; never held in memory)
    repeat       the body (json or body) sent this many times in a row,
                 streamed; "forever": endlessly, without a Content-Length
                 (the body ends when the client or the server stops)
    trickle      seconds to wait between pieces of the body
    piece        bytes per piece when trickling (default 1)
    stall_after  send the head and this many bytes of the body, then hang
                 until the client leaves or the server stops
    drop_after   send the head and this many bytes of the body, then close
                 the connection (the rest of the promised body never comes)
    drop         true: close the connection without answering
    redirect     Location of a redirect
gzip applies to json/body sent once. Successive requests to a route take
successive responses; the last repeats.

Without a route, GET /packages/<file> streams <file> from files_dir; anything
else is answered 404.

Each request is recorded as a dict: method, path (without the query), target
(the request target as sent), headers (list of (name, value) in wire order,
Host included) and body (bytes).

ConnectProxy is a minimal forward proxy (CONNECT tunnels and absolute-URI
plain HTTP) that records the targets it was asked for.

Command line:
    norvanti_server.py --host 127.0.0.1 --port 443 --cert C --key K
                       --files DIR --scenario scenario.json
                       [--record requests.jsonl] [--port-file F]
    norvanti_server.py --proxy --port 0 [--resolve NAME=ADDRESS ...]
                       [--record targets.jsonl] [--port-file F]
scenario.json: {"routes": [{"method": "POST", "path": "/x", "responses": [{...}]}]}
The server prints "listening on <scheme>://<host>:<port>" once it serves,
writes the port into --port-file when given, appends each request (or proxy
target) to --record as one JSON line, and stops cleanly on SIGTERM or SIGINT.
"""
import argparse
import base64
import gzip as gziplib
import http.server
import json
import os
import select
import signal
import socket
import socketserver
import ssl
import sys
import threading
import urllib.parse

CHUNK = 64 * 1024
NOT_FOUND_BODY = b"404 page not found\n"


def _family(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


class _HTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, owner, address, ssl_context):
        self.owner = owner
        self.ssl_context = ssl_context
        self.address_family = _family(address[0])
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so a
        # slow or failing client never holds up the others.
        conn = request
        if self.ssl_context is not None:
            try:
                request.settimeout(30)
                conn = self.ssl_context.wrap_socket(request, server_side=True)
                conn.settimeout(None)
            except (ssl.SSLError, OSError):
                request.close()
                return
        try:
            self.RequestHandlerClass(conn, client_address, self)
        finally:
            if conn is not request:
                try:
                    conn.close()
                except OSError:
                    pass

    def handle_error(self, request, client_address):
        if self.owner.verbose:
            super().handle_error(request, client_address)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "norvanti-test-server"

    def log_message(self, fmt, *args):
        if self.server.owner.verbose:
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            data = bytearray()
            while True:
                size_line = self.rfile.readline(1024)
                if not size_line:
                    return None
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(8192) not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data)
                data += self.rfile.read(size)
                self.rfile.readline(8)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _serve(self):
        owner = self.server.owner
        try:
            body = self._read_body()
        except (ValueError, OSError):
            body = None
        if body is None:
            self.close_connection = True
            return
        path = urllib.parse.urlsplit(self.path).path or "/"
        owner._record({"method": self.command, "path": path, "target": self.path,
                       "headers": list(self.headers.items()), "body": body})
        response = owner._next_response(self.command, path)
        if response is not None:
            self._answer(response)
        elif self.command in ("GET", "HEAD") and path.startswith("/packages/") and owner.files_dir:
            self._send_file(urllib.parse.unquote(path[len("/packages/"):]))
        else:
            self._send_plain(404, NOT_FOUND_BODY)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _serve

    def version_string(self):
        return self.server_version

    def _send_head(self, status, length, headers=None):
        """Sends the status line and headers; False when no body may follow (HEAD).
        A length of None: the body runs until the connection closes."""
        self.send_response(status)
        sent = {k.lower() for k in (headers or {})}
        for k, v in (headers or {}).items():
            self.send_header(k, str(v))
        if "content-type" not in sent and length != 0:
            self.send_header("Content-Type", "text/plain; charset=utf-8")
        if length is None:
            self.close_connection = True
            if "connection" not in sent:
                self.send_header("Connection", "close")
        elif "content-length" not in sent and not (100 <= status < 200 or status in (204, 304)):
            self.send_header("Content-Length", str(length))
        self.end_headers()
        return self.command != "HEAD"

    def _hold(self):
        """Waits until the client leaves (or sends anything) or the server stops."""
        stopping = self.server.owner._stopping
        while not stopping.is_set():
            try:
                readable, _, _ = select.select([self.connection], [], [], 0.2)
                if readable and not self.connection.recv(CHUNK):
                    return
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                continue
            except (OSError, ValueError):
                return

    def _stream(self, pieces, response):
        """Sends the body pieces, trickled, stalled or dropped as the response asks."""
        stopping = self.server.owner._stopping
        stall = response.get("stall_after")
        drop = response.get("drop_after")
        cut = int(stall) if stall is not None else (int(drop) if drop is not None else None)
        trickle = float(response.get("trickle") or 0)
        sent = 0
        try:
            for piece in pieces:
                if cut is not None and sent + len(piece) >= cut:
                    self.wfile.write(piece[:cut - sent])
                    sent = cut
                    break
                self.wfile.write(piece)
                sent += len(piece)
                if stopping.is_set() or (trickle and stopping.wait(trickle)):
                    self.close_connection = True
                    return
            self.wfile.flush()
            if cut is not None and sent == cut:
                self.close_connection = True
                if stall is not None:
                    self._hold()
                else:
                    self.connection.shutdown(socket.SHUT_RDWR)
        except (OSError, ValueError):  # the client left
            self.close_connection = True

    def _send_plain(self, status, body, headers=None):
        if self._send_head(status, len(body), headers):
            self.wfile.write(body)

    def _answer(self, response):
        stopping = self.server.owner._stopping
        delay = response.get("delay")
        if delay and stopping.wait(float(delay)):
            self.close_connection = True
            return
        if response.get("drop"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        headers = dict(response.get("headers") or {})
        status = response.get("status")
        if response.get("redirect") is not None:
            status = status or 302
            if not any(k.lower() == "location" for k in headers):
                headers["Location"] = response["redirect"]
        status = int(status or 200)
        if "json" in response:
            body = json.dumps(response["json"]).encode("utf-8")
            if not any(k.lower() == "content-type" for k in headers):
                headers["Content-Type"] = "application/json"
        else:
            body = response.get("body", b"")
            if isinstance(body, str):
                body = body.encode("utf-8")
        if response.get("gzip"):
            body = gziplib.compress(body)
            headers["Content-Encoding"] = "gzip"
        if response.get("file") is not None:
            self._answer_file(status, headers, response)
            return
        repeat = response.get("repeat", 1)
        length = None if repeat == "forever" else len(body) * int(repeat)
        if not self._send_head(status, length, headers):
            return
        piece_size = int(response.get("piece") or 1) if response.get("trickle") else CHUNK
        self._stream(_pieces(body, repeat, piece_size), response)

    def _open_served(self, name):
        """The file `name` of the files folder opened for reading, or None after
        a 404 answer (no folder, a name that is not one plain element, no file)."""
        files_dir = self.server.owner.files_dir
        if not files_dir or not name or "/" in name or name in (".", ".."):
            self._send_plain(404, NOT_FOUND_BODY)
            return None
        try:
            return open(os.path.join(files_dir, name), "rb")
        except OSError:
            self._send_plain(404, NOT_FOUND_BODY)
            return None

    def _answer_file(self, status, headers, response):
        f = self._open_served(response["file"])
        if f is None:
            return
        with f:
            headers.setdefault("Content-Type", "application/octet-stream")
            if not self._send_head(status, os.fstat(f.fileno()).st_size, headers):
                return
            piece_size = int(response.get("piece") or 1) if response.get("trickle") else CHUNK
            self._stream(iter(lambda: f.read(piece_size), b""), response)

    def _send_file(self, name):
        f = self._open_served(name)
        if f is None:
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            if not self._send_head(200, size, {"Content-Type": "application/octet-stream"}):
                return
            left = size
            while left > 0:
                chunk = f.read(min(CHUNK, left))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)
            if left > 0:  # the file shrank under us: the promised length cannot be kept
                self.close_connection = True


def _pieces(body, repeat, size):
    """The body `repeat` times in a row (endlessly for "forever") in pieces of
    `size` bytes, without building the whole."""
    if not body:
        return
    block = body * -(-size // len(body))  # whole copies, at least one piece long
    total = None if repeat == "forever" else len(body) * int(repeat)
    sent = pos = 0
    while total is None or sent < total:
        n = size if total is None else min(size, total - sent)
        piece = block[pos:pos + n]
        if len(piece) < n:
            piece += block[:n - len(piece)]
        pos = (pos + n) % len(block)
        sent += n
        yield piece


class TestServer:
    """Scripted HTTP(S) server; HTTPS when certfile is given."""

    __test__ = False  # not a unittest case

    def __init__(self, host="127.0.0.1", port=443, certfile=None, keyfile=None, files_dir=None,
                 client_ca=None, on_request=None, verbose=False):
        """client_ca: a CA file; when given, clients must present a certificate it signed.
        on_request: called with each request record (from the connection's thread)."""
        self.host = host
        self.port = port
        self.certfile = certfile
        self.keyfile = keyfile
        self.files_dir = files_dir
        self.client_ca = client_ca
        self.on_request = on_request
        self.verbose = verbose
        self._lock = threading.Lock()
        self._routes = {}
        self._requests = []
        self._stopping = threading.Event()
        self._httpd = None
        self._thread = None

    @property
    def scheme(self):
        return "https" if self.certfile else "http"

    @property
    def url(self):
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "%s://%s:%d" % (self.scheme, host, self.port)

    def start(self):
        context = None
        if self.certfile:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.certfile, self.keyfile)
            if self.client_ca:
                context.verify_mode = ssl.CERT_REQUIRED
                context.load_verify_locations(self.client_ca)
        self._stopping.clear()
        self._httpd = _HTTPServer(self, (self.host, self.port), context)
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.1},
                                        name="norvanti-server", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()  # releases delayed and stalled answers
        if self._httpd is not None:
            self._httpd.shutdown()
            self._httpd.server_close()
            self._thread.join()
            self._httpd = None

    def set_route(self, method, path, *responses):
        with self._lock:
            self._routes[(method.upper(), path)] = {"responses": [dict(r) for r in responses] or [{}], "next": 0}

    def clear(self):
        with self._lock:
            self._routes.clear()
            self._requests.clear()

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    def requests_to(self, path):
        return [r for r in self.requests if r["path"] == path]

    def _record(self, record):
        with self._lock:
            self._requests.append(record)
        if self.on_request is not None:
            self.on_request(record)

    def _next_response(self, method, path):
        with self._lock:
            route = self._routes.get((method.upper(), path))
            if route is None:
                return None
            responses = route["responses"]
            response = responses[min(route["next"], len(responses) - 1)]
            route["next"] += 1
            return response


class _ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, owner, address):
        self.owner = owner
        self.address_family = _family(address[0])
        super().__init__(address, _ProxyHandler)

    def handle_error(self, request, client_address):
        pass


def _split_authority(authority, default_port):
    if authority.startswith("["):
        host, _, rest = authority[1:].partition("]")
        port = rest[1:] if rest.startswith(":") else ""
    else:
        host, _, port = authority.rpartition(":") if ":" in authority else (authority, "", "")
    return host, int(port or default_port)


class _ProxyHandler(socketserver.StreamRequestHandler):
    rbufsize = 0  # nothing of the tunnelled stream may stay behind in a buffer

    def _read_head(self):
        request_line = self.rfile.readline(65537).decode("latin-1").rstrip("\r\n")
        headers = []
        while True:
            line = self.rfile.readline(65537)
            if line in (b"\r\n", b"\n", b""):
                break
            name, _, value = line.decode("latin-1").partition(":")
            headers.append((name.strip(), value.strip()))
        return request_line, headers

    def _reply(self, status_line):
        self.wfile.write(("HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % status_line).encode())

    def handle(self):
        owner = self.server.owner
        request_line, headers = self._read_head()
        parts = request_line.split()
        if len(parts) != 3:
            return
        method, target, _ = parts
        owner._record(target)
        if method.upper() == "CONNECT":
            host, port = _split_authority(target, 443)
            try:
                upstream = socket.create_connection((owner.resolve.get(host, host), port), timeout=10)
            except OSError:
                self._reply("502 Bad Gateway")
                return
            with upstream:
                upstream.settimeout(None)
                self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self._pipe(upstream)
            return
        url = urllib.parse.urlsplit(target)
        if url.scheme != "http" or not url.netloc:
            self._reply("400 Bad Request")
            return
        host, port = _split_authority(url.netloc, 80)
        length = 0
        kept = []
        for name, value in headers:
            low = name.lower()
            if low == "content-length":
                length = int(value or 0)
            if low in ("proxy-connection", "proxy-authorization", "connection", "keep-alive"):
                continue
            kept.append("%s: %s\r\n" % (name, value))
        body = self.rfile.read(length) if length else b""
        try:
            upstream = socket.create_connection((owner.resolve.get(host, host), port), timeout=10)
        except OSError:
            self._reply("502 Bad Gateway")
            return
        with upstream:
            origin_form = urllib.parse.urlunsplit(("", "", url.path or "/", url.query, ""))
            head = "%s %s HTTP/1.1\r\n%sConnection: close\r\n\r\n" % (method, origin_form, "".join(kept))
            upstream.sendall(head.encode("latin-1") + body)
            upstream.settimeout(None)
            while True:
                readable, _, _ = select.select([upstream], [], [], 0.2)
                if owner._stopping.is_set():
                    return
                if readable:
                    data = upstream.recv(CHUNK)
                    if not data:
                        return
                    self.wfile.write(data)

    def _pipe(self, upstream):
        stopping = self.server.owner._stopping
        client = self.connection
        peers = {client: upstream, upstream: client}
        while not stopping.is_set():
            readable, _, _ = select.select(list(peers), [], [], 0.2)
            for s in readable:
                try:
                    data = s.recv(CHUNK)
                except OSError:
                    data = b""
                if not data:
                    return
                peers[s].sendall(data)


class ConnectProxy:
    """A minimal forward proxy: CONNECT tunnels, and plain HTTP requests in
    absolute form forwarded with "Connection: close". `targets` lists what it was
    asked for, in order: "host:port" of a CONNECT, the absolute URL otherwise.
    `resolve` maps host names to the addresses to connect to instead."""

    def __init__(self, port=0, host="127.0.0.1", resolve=None, on_target=None):
        self.host = host
        self.port = port
        self.resolve = dict(resolve or {})
        self.on_target = on_target
        self._lock = threading.Lock()
        self._targets = []
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    @property
    def url(self):
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "http://%s:%d" % (host, self.port)

    @property
    def targets(self):
        with self._lock:
            return list(self._targets)

    def clear(self):
        with self._lock:
            self._targets.clear()

    def _record(self, target):
        with self._lock:
            self._targets.append(target)
        if self.on_target is not None:
            self.on_target(target)

    def start(self):
        self._stopping.clear()
        self._server = _ProxyServer(self, (self.host, self.port))
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        name="norvanti-proxy", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = None


def _record_writer(path):
    lock = threading.Lock()
    f = open(path, "a", encoding="utf-8")

    def write(entry):
        with lock:
            f.write(json.dumps(entry) + "\n")
            f.flush()
    return f, write


def _request_json(record):
    body = record["body"]
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    return {"method": record["method"], "path": record["path"], "target": record["target"],
            "headers": [[k, v] for k, v in record["headers"]], "body": text,
            "body_base64": base64.b64encode(body).decode("ascii")}


def _write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local HTTP(S) server for rehearsing a deployment.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--cert", help="server certificate (PEM); HTTPS when given")
    parser.add_argument("--key", help="the certificate's private key (PEM)")
    parser.add_argument("--client-ca", help="require client certificates signed by this CA")
    parser.add_argument("--files", help="folder served as /packages/<file>")
    parser.add_argument("--scenario", help='JSON file: {"routes": [{"method", "path", "responses"}]}')
    parser.add_argument("--record", help="append each request as a JSON line to this file")
    parser.add_argument("--port-file", help="write the port served on into this file")
    parser.add_argument("--proxy", action="store_true", help="run the forward proxy instead of the server")
    parser.add_argument("--resolve", action="append", default=[], metavar="NAME=ADDRESS",
                        help="proxy: connect to ADDRESS when asked for NAME")
    parser.add_argument("--verbose", action="store_true", help="log each request on standard error")
    args = parser.parse_args(argv)

    record_file, write = (None, None)
    if args.record:
        record_file, write = _record_writer(args.record)

    if args.proxy:
        resolve = dict(item.split("=", 1) for item in args.resolve)
        service = ConnectProxy(port=args.port, host=args.host, resolve=resolve,
                               on_target=(lambda t: write({"target": t})) if write else None)
    else:
        service = TestServer(host=args.host, port=args.port, certfile=args.cert, keyfile=args.key,
                             files_dir=args.files, client_ca=args.client_ca, verbose=args.verbose,
                             on_request=(lambda r: write(_request_json(r))) if write else None)
        if args.scenario:
            with open(args.scenario, encoding="utf-8") as f:
                scenario = json.load(f)
            for route in scenario.get("routes", []):
                service.set_route(route.get("method", "GET"), route["path"], *route.get("responses", [{}]))

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    service.start()
    if args.port_file:
        _write_port_file(args.port_file, service.port)
    print("listening on %s" % service.url, flush=True)
    while not done.wait(0.5):
        pass
    service.stop()
    if record_file:
        record_file.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
