"""The game-file fakes of the native tests (tests/support/fake_game_services),
run as their own program (pb_fake_game_server, named by the environment
variable PB_FAKE_GAME_SERVER): a version manifest, descriptions whose client
jar is the fake game client, libraries, assets and a Java runtime, on
127.0.0.1 with a test CA of their own.

The launcher reaches them through per-host routing; every other host still
goes to the Python stand-in (fakes.FakeServer), and it trusts both CAs.
"""
import json
import os
import select
import subprocess
import time

from webdriver import PATIENCE


class GameServer:
    def __init__(self, versions, fabric=None, delay_client_jar_ms=0):
        """`fabric` maps a game version to its Fabric loader builds."""
        program = os.environ.get("PB_FAKE_GAME_SERVER")
        if not program or not os.path.exists(program):
            raise RuntimeError(f"PB_FAKE_GAME_SERVER does not name the fake game server ({program!r})")
        args = [program]
        for v in versions:
            args += ["--version", v]
        for game, loaders in (fabric or {}).items():
            for loader in loaders:
                args += ["--fabric-loader", f"{game}={loader}"]
        if delay_client_jar_ms:
            args += ["--delay-client-jar", str(delay_client_jar_ms)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        try:
            ready = self._first_line(timeout=PATIENCE)
        except Exception:
            self.close()
            raise
        self.port, self.ca, self.hosts = ready["port"], ready["ca"], ready["hosts"]

    def _first_line(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if select.select([self.proc.stdout], [], [], 0.5)[0]:
                line = self.proc.stdout.readline()
                if not line:
                    break
                return json.loads(line)
            if self.proc.poll() is not None:
                break
        raise RuntimeError(f"the fake game server did not start (exit status {self.proc.poll()})")

    def launcher_args(self, fake, folder):
        """Routing for a launcher that reaches this server for the game hosts and
        `fake` (a fakes.FakeServer) for every other one: one CA file holding
        both authorities, the game hosts first (the first matching route wins)."""
        bundle = os.path.join(folder, "ca-bundle.pem")
        with open(bundle, "w") as out:
            for ca in (fake.ca, self.ca):
                with open(ca) as f:
                    out.write(f.read())
        args = ["--ca", bundle]
        for host in self.hosts:
            args += ["--connect-to", f"{host}:443:127.0.0.1:{self.port}"]
        return args + ["--connect-to", f"::127.0.0.1:{fake.port}"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
