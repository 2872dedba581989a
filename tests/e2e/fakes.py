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
         "maven.fabricmc.net", "api.modrinth.com", "cdn.modrinth.com", "api.pebblehorn.app", "updates.example.test"]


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
    function that writes the answer itself (handler(request)); records requests."""

    def __init__(self, folder):
        self.routes = {}
        self.handlers = {}
        self.seen = []
        self.ca, leaf, key = make_certificates(folder)
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                owner.seen.append((self.command, self.path))
                path, _, query = self.path.partition("?")
                route = owner.routes.get(f"GET {path}")
                if callable(route):
                    return route(self)
                handler = owner.handlers.get(f"GET {path}")
                if handler:
                    status, kind, body = handler(urllib.parse.parse_qs(query))
                else:
                    status, kind, body = owner.routes.get(f"GET {path}", (404, "text/plain", b"not found"))
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                sent = self.rfile.read(length)
                owner.seen.append((self.command, self.path))
                answer = owner.handlers.get(f"POST {self.path.partition('?')[0]}")
                status, kind, body = answer(sent) if answer else (404, "text/plain", b"not found")
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(leaf, key)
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
        self.handlers[f"POST {path}"] = lambda sent: (200, "application/json", json.dumps(answer(json.loads(sent))).encode())

    def file(self, path, body, kind):
        self.routes[f"GET {path}"] = (200, kind, body)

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


def png_bytes(width=1, height=1):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\x00" + b"\x80\x40\x20" * width for _ in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
