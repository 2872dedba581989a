"""A local HTTPS server standing in for the online services the launcher talks to.

One server on 127.0.0.1 answers for every real host name; the launcher is
started with `--ca` (a test CA made here at run time) and `--connect-to
::127.0.0.1:PORT`, so its own code keeps the real addresses and real TLS.
Nothing here reaches another address.
"""
import http.server
import json
import os
import ssl
import struct
import subprocess
import threading
import urllib.parse
import zlib

HOSTS = ["piston-meta.mojang.com", "launchermeta.mojang.com", "meta.fabricmc.net", "meta.quiltmc.org",
         "maven.minecraftforge.net", "maven.neoforged.net", "launchercontent.mojang.com",
         "libraries.minecraft.net", "resources.download.minecraft.net", "piston-data.mojang.com",
         "maven.fabricmc.net", "api.modrinth.com", "cdn.modrinth.com", "api.pebblehorn.app", "updates.example.test",
         "login.microsoftonline.com", "user.auth.xboxlive.com", "xsts.auth.xboxlive.com", "api.minecraftservices.com",
         "sessionserver.mojang.com"]


def make_certificates(folder, hosts=HOSTS):
    """A CA and a leaf for `hosts`; returns (ca file, leaf cert, leaf key)."""
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("leaf.key", "leaf.csr", "leaf.pem"))
    ext = os.path.join(folder, "leaf.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + ",IP:127.0.0.1\n"
                "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)  # noqa: E731
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=Pebblehorn e2e test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=pebblehorn-e2e")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", ext)
    return ca, cert, key


class FakeServer:
    """Routes "METHOD /path" (whatever the host) to a canned answer, or to a
    function that writes the answer itself (handler(request); the request's
    body is in `request.body`); records requests, and the bodies of those that
    carry one."""

    def __init__(self, folder, hosts=HOSTS):
        self.routes = {}
        self.handlers = {}
        self.seen = []
        self.bodies = []  # (method, path, content type, body bytes)
        self.ca, self.leaf, key = make_certificates(folder, hosts)
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _any(self):
                owner.seen.append((self.command, self.path))
                self.body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.body:
                    owner.bodies.append((self.command, self.path, self.headers.get("Content-Type"), self.body))
                path, _, query = self.path.partition("?")
                key = f"{self.command} {path}"
                route = owner.routes.get(key)
                if callable(route):
                    return route(self)
                handler = owner.handlers.get(key)
                if handler:
                    status, kind, body = handler(urllib.parse.parse_qs(query))
                else:
                    status, kind, body = owner.routes.get(key, (404, "text/plain", b"not found"))
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = do_PUT = do_DELETE = _any

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.leaf, key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def launcher_args(self):
        return ["--ca", self.ca, "--connect-to", f"::127.0.0.1:{self.port}"]

    def json(self, path, body, status=200):
        self.routes[f"GET {path}"] = (status, "application/json", json.dumps(body).encode())

    def handle(self, path, answer):
        """`answer(query)` gives the JSON body for each GET of `path`; `query` maps names to value lists."""
        self.handlers[f"GET {path}"] = lambda query: (200, "application/json", json.dumps(answer(query)).encode())

    def handle_post(self, path, answer):
        """`answer(body)` gives the JSON reply to each POST of `path`; `body` is the request's JSON value."""
        self.answer("POST", path, lambda request: (200, answer(json.loads(request.body))))

    def file(self, path, body, kind):
        self.routes[f"GET {path}"] = (200, kind, body)

    def answer(self, method, path, answer):
        """`answer(request)` gives (status, JSON body or None for no body) for each
        `method` request of `path`; the request's body is `request.body`."""
        def reply(request):
            status, body = answer(request)
            data = b"" if body is None else json.dumps(body).encode()
            request.send_response(status)
            request.send_header("Content-Type", "application/json")
            request.send_header("Content-Length", str(len(data)))
            request.end_headers()
            request.wfile.write(data)
        self.routes[f"{method} {path}"] = reply

    def bodies_of(self, method, path):
        return [body for m, p, _kind, body in self.bodies if m == method and p.partition("?")[0] == path]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def version_manifest(versions):
    """A version manifest listing (id, type) pairs, newest first."""
    return {"latest": {"release": next(v for v, t in versions if t == "release"),
                       "snapshot": next((v for v, t in versions if t == "snapshot"), versions[0][0])},
            "versions": [{"id": v, "type": t, "url": f"https://piston-meta.mojang.com/v1/packages/{i:040x}/{v}.json",
                          "time": "2026-01-01T00:00:00+00:00", "releaseTime": "2026-01-01T00:00:00+00:00",
                          "sha1": f"{i:040x}", "complianceLevel": 1} for i, (v, t) in enumerate(versions)]}


def fabric_loaders(builds):
    return [{"loader": {"separator": ".", "build": i, "maven": f"net.fabricmc:fabric-loader:{b}", "version": b,
                        "stable": i == 0}} for i, b in enumerate(builds)]


def png_bytes(width=1, height=1, rgb=None):
    """A PNG picture: of one colour, or of `rgb` (three bytes a pixel, row by row)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    row = width * 3
    rgb = rgb if rgb is not None else b"\x80\x40\x20" * (width * height)
    raw = b"".join(b"\x00" + rgb[y * row:(y + 1) * row] for y in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def fake_handlers(data, config, scratch):
    """A desktop whose browser and file manager only write down what they were given."""
    apps = os.path.join(data, "applications")
    os.makedirs(apps)
    os.makedirs(config)
    log = os.path.join(scratch, "opened.log")
    with open(os.path.join(apps, "pb-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec=/bin/sh -c 'echo \"$1\" >> {log}' sh %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=pb-recorder.desktop\n"
                "x-scheme-handler/https=pb-recorder.desktop\ninode/directory=pb-recorder.desktop\n")


def opened(app):
    """What the recording desktop of `fake_handlers` was asked to open, in order."""
    try:
        with open(os.path.join(app.tmp, "opened.log"), encoding="utf-8") as f:
            return f.read().split()
    except OSError:
        return []

