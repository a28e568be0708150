#!/usr/bin/env python3
"""End to end through a cache: the real patch.exe on a private virtual display updates from a
caching nginx (proxy_cache, as a CDN's edge) in front of the origin, an nginx serving a host
that `mkpatch publish` keeps up to date.

  cache_e2e_test.py --program build/e2e/patch.exe --mkpatch build/tools/mkpatch/mkpatch \
                    --port PORT --work FOLDER --keys KEY_DIR [unittest arguments]

The origin and the edge run the README's nginx examples for operators (read from the README,
with this test's ports and folders): the edge keeps every download for an hour by its
extension or folder, whatever the request or the origin says; the manifest, the lists and their
signatures pass through. Release 1 goes through the edge first; release 2 is then published
while the edge still holds release 1's downloads (its deltas among them, under the same file
names as release 2's), and a second player updates from the same old installation.
"""

import os
import shutil
import socket
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import nginx_host  # noqa: E402
import patch_driver as drive  # noqa: E402
import readme_examples  # noqa: E402

ARGS = None
CHOICES = (0, 0, 0)
COUNTS = (2, 2, 2)
FOLDER = drive.UPDATE_SERVERS[CHOICES[0]][1]

# The http block around the README's examples, with this test's folders and log.
HTTP = """\
{user}
worker_processes 1;
pid {state}/nginx.pid;
error_log {state}/error.log;
events {{ worker_connections 256; }}
http {{
  log_format edge '$remote_addr "$request" $status $upstream_cache_status';
  access_log {state}/access.log edge;
  client_body_temp_path {state}/tmp/body;
  proxy_temp_path {state}/tmp/proxy;
  fastcgi_temp_path {state}/tmp/fastcgi;
  uwsgi_temp_path {state}/tmp/uwsgi;
  scgi_temp_path {state}/tmp/scgi;
{example}}}
"""


class Nginx:
    """A private nginx running the README's example `name` on loopback `port`, the example's
    texts `replacements` replaced; everything of it in folder `state`."""

    def __init__(self, state, port, name, replacements):
        self.state = Path(state)
        self.port = port
        self.name = name
        self.replacements = dict(replacements, **{"listen 80;": f"listen 127.0.0.1:{port};"})

    def start(self):
        (self.state / "tmp").mkdir(parents=True, exist_ok=True)
        conf = self.state / "nginx.conf"
        conf.write_text(HTTP.format(
            user="user root;" if os.geteuid() == 0 else "", state=self.state,
            example=readme_examples.example(self.name, self.replacements)))
        subprocess.run(["nginx", "-p", str(self.state), "-c", str(conf), "-e",
                        str(self.state / "error.log")], check=True)
        drive.wait_until(lambda: not drive.port_is_free(self.port), 10, what="nginx")

    def stop(self):
        # As scripts/nginx-host stops its nginx: by the pid file in the state folder.
        nginx_host.stop(self.state)

    def log_mark(self):
        log = self.state / "access.log"
        return log.stat().st_size if log.exists() else 0

    def requests(self, since):
        return requests_of(log_lines(self.state / "access.log", since))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def log_lines(path, since=0):
    if not Path(path).exists():
        return []
    with open(path, "rb") as f:
        f.seek(since)
        return f.read().decode("latin-1").splitlines()


def requests_of(lines):
    """(path, status, what follows the status) of every request line of an access log."""
    found = []
    for line in lines:
        parts = line.split('"')
        if len(parts) < 3:
            continue
        request = parts[1].split()
        rest = parts[2].split()
        if len(request) >= 2 and rest:
            found.append((request[1], rest[0], " ".join(rest[1:])))
    return found


def edit(data, at, text):
    return data[:at] + text + data[at + len(text):]


class ThroughACache(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = drive.fresh_work_folder(ARGS.work, ARGS.port, ARGS.mkpatch)
        cls.display = drive.virtual_display()
        cls.screen = drive.Screen(cls.display.__enter__())
        cls.host = drive.UpdateHost(cls.work, ARGS.port, ARGS.mkpatch, ARGS.keys)
        origin_port = free_port()
        cls.origin = Nginx(cls.work / "origin", origin_port, "nginx-origin",
                           {"root /srv/patch;": f"root {cls.host.root};"})
        cls.edge = Nginx(cls.work / "edge", ARGS.port, "nginx-edge", {
            "/var/cache/nginx/patch": str(cls.work / "edge" / "cache"),
            "http://patch.mygame.example;": f"http://127.0.0.1:{origin_port};"})
        try:
            cls.host.make_release(large_mib=1)
            cls.host.write_lists()
            cls.origin.start()
            cls.edge.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.edge.stop()
        cls.origin.stop()
        cls.display.__exit__(None, None, None)

    def release(self, name, base, changes, days):
        """A copy of release `base` with `changes` ({name: edited bytes}), each changed file
        `days` days later than the base (mkpatch tells a changed file by its size and time)."""
        folder = self.work / name
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(base, folder)
        stamp = (base / "readme.txt").stat().st_mtime_ns + days * 86400 * 10**9
        for file, data in changes.items():
            (folder / file).write_bytes(data)
            os.utime(folder / file, ns=(stamp, stamp))
        return folder

    def build_and_publish(self, release):
        built = self.work / "built" / FOLDER
        built.parent.mkdir(parents=True, exist_ok=True)
        signing = ["--key", str(ARGS.keys / "signing.key"), "--game", drive.GAME_ID]
        subprocess.run([str(ARGS.mkpatch), "build", *signing, str(release), str(built)],
                       check=True, stdout=subprocess.DEVNULL)
        served = self.host.root / FOLDER
        subprocess.run([str(ARGS.mkpatch), "publish", str(built), str(served)], check=True,
                       stdout=subprocess.DEVNULL)
        check = subprocess.run([str(ARGS.mkpatch), "check-host", "--pub",
                                str(ARGS.keys / "signing.pub"), "--game", drive.GAME_ID,
                                "--url", f"http://127.0.0.1:{self.origin.port}/{FOLDER}",
                                str(served)],
                               capture_output=True, text=True, check=False)
        return served, check

    def update(self, source, name):
        install = self.work / name
        shutil.copytree(source, install, symlinks=True)
        shutil.copy2(ARGS.program, install / "patch.exe")
        program = drive.PatchProgram(self.screen, install / "patch.exe", install,
                                     self.work / "logs" / f"{name}.log",
                                     shots=self.work / "screenshots" / name,
                                     xdg_home=self.work / "xdg")
        self.addCleanup(program.close)
        edge_mark, origin_mark = self.edge.log_mark(), self.origin.log_mark()
        record = drive.run_update(program, CHOICES, COUNTS, news_timeout=10)
        self.assertEqual(0, record.exit_code)
        drive.wait_until((install / "login-args.txt").exists, 15, what="the login program")
        return install, self.edge.requests(edge_mark), self.origin.requests(origin_mark)

    def assert_installed(self, release, install):
        expected = drive.tree_state(release)
        after = drive.tree_state(install)
        for name, (size, mtime, digest) in expected.items():
            self.assertIn(name, after)
            self.assertEqual((size, mtime, digest), after[name], f"{name} differs from the release")

    def assert_no_wasted_attempt(self, requests, out_of_date):
        downloads = [path for path, _, _ in requests if path.startswith("/" + FOLDER) and
                     (path.endswith((".mz", ".zd")) or "/objects/" in path)]
        self.assertEqual([], [(path, status) for path, status, _ in requests
                              if status not in ("200", "304")], "failed requests")
        self.assertEqual([], [path for path in downloads if "?" in path], "cache-busting retries")
        self.assertEqual(sorted(set(downloads)), sorted(downloads), "downloads asked twice")
        self.assertEqual(len(out_of_date), len(downloads),
                         f"one download for each of {sorted(out_of_date)}: {downloads}")

    def test_release_2_published_while_the_edge_holds_release_1(self):
        r0 = self.host.release
        big, small = "data/world/large.pak", "data/maps/map00.map"
        big0, small0 = (r0 / big).read_bytes(), (r0 / small).read_bytes()
        # Both releases change the same files from the same base: each build's delta from it
        # has the same file name, and other bytes.
        r1 = self.release("release-1", r0, {
            big: edit(big0, 40000, b"release one"), small: edit(small0, 900, b"one"),
            "readme.txt": b"Tarvenhold\nVersion 1.5.0\n"}, days=1)
        r2 = self.release("release-2", r0, {
            big: edit(big0, 700000, b"release two"), small: edit(small0, 1500, b"two"),
            "readme.txt": b"Tarvenhold\nVersion 1.6.0\n", "data/maps/new.map": b"2" * 5000},
            days=2)

        # The host as it was before, then release 1, so that its deltas are made from release 0.
        subprocess.run([str(ARGS.mkpatch), "build", "--key", str(ARGS.keys / "signing.key"),
                        "--game", drive.GAME_ID, str(r0), str(self.work / "built" / FOLDER)],
                       check=True, stdout=subprocess.DEVNULL)
        served, check = self.build_and_publish(r1)
        self.assertEqual(0, check.returncode, check.stdout + check.stderr)
        manifest = (served / "Update.lst").read_text("latin-1")
        self.assertIn(" d=", manifest, "release 1 has no deltas: the test shows nothing")

        first, edge, _ = self.update(r0, "player-1")
        self.assert_installed(r1, first)
        out_of_date = drive.out_of_date(drive.tree_state(r1), drive.tree_state(r0))
        self.assert_no_wasted_attempt(edge, out_of_date)
        kept = [path for path, _, _ in edge if path.endswith((".mz", ".zd")) or "/objects/" in path]
        self.assertTrue(kept)

        served, check = self.build_and_publish(r2)
        self.assertEqual(0, check.returncode, check.stdout + check.stderr)
        second, edge, origin = self.update(r0, "player-2")
        self.assert_installed(r2, second)
        out_of_date = drive.out_of_date(drive.tree_state(r2), drive.tree_state(r0))
        self.assert_no_wasted_attempt(edge, out_of_date)
        # Whatever the edge had kept under a name of release 1 was never asked for again.
        hits = [path for path, _, cache in edge if cache == "HIT"]
        self.assertEqual([], [path for path in hits if path in kept], "release 1's bytes served")
        self.assertEqual(sorted(path for path, _, cache in edge if cache == "MISS"),
                         sorted(path for path, _ in
                                ((p, s) for p, s, _ in origin if p.startswith("/" + FOLDER))
                                if path.endswith((".mz", ".zd")) or "/objects/" in path))

        # The next player of release 2 gets every download from the edge: the origin serves
        # only what passes through.
        third, edge, origin = self.update(r0, "player-3")
        self.assert_installed(r2, third)
        self.assert_no_wasted_attempt(edge, out_of_date)
        downloads = [(path, cache) for path, _, cache in edge
                     if path.endswith((".mz", ".zd")) or "/objects/" in path]
        self.assertEqual([], [path for path, cache in downloads if cache != "HIT"])
        self.assertEqual([], [path for path, _, _ in origin if "/objects/" in path])


def main():
    global ARGS
    parser = drive.run_arguments(__doc__)
    ARGS, rest = parser.parse_known_args()
    if ARGS.keys is None:
        parser.error("--keys is required: the host is signed")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
