#!/usr/bin/env python3
"""The fault campaign: kills in the middle of updates, then a table of hostile update hosts.

  faults.py BUILD_DIR [--kills N] [--seed S] [--no-desktop]

BUILD_DIR holds tests/faults/fault_run (the real engine, headless), tools/mkpatch/mkpatch and
e2e/patch.exe (the real program, its string table pointing at 127.0.0.1:PATCH_E2E_PORT). All
work happens under BUILD_DIR/faults-work; the report goes to standard output and to
BUILD_DIR/faults.md.

Part one: an old installation, a host with a new release where every file changes, served
slowly by nginx (limit_rate). The headless client is killed with SIGKILL at a uniformly random
moment of the update; then every game file must be the old or the new version byte for byte,
nothing outside the game folder may have changed, and a rerun against the same host (without
the rate limit) must finish the update.

Part two: one run per hostile host, each in a fresh game folder with a sentinel folder beside
it: what the client did, which message boxes it showed, which files changed inside and outside
the game folder, and how long it took.
"""

import argparse
import contextlib
import hashlib
import os
import random
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import zlib
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import patch_driver as drive  # noqa: E402

NGINX_HOST = REPO / "scripts" / "nginx-host"
LOGIN_STUB = b"""#!/bin/sh
# Stands in for the game's login program: records the arguments it got, one a line.
here=$(dirname "$0")
for a in "$@"; do printf '%s\\n' "$a"; done > "$here/login-args.tmp"
mv "$here/login-args.tmp" "$here/login-args.txt"
"""
PART_FILE = re.compile(r"(^|/)\.[^/]+\.part-\d+-\d+$")
# What the client itself keeps in the game folder besides game files.
CLIENT_RECORDS = ("login-args.txt", "login-args.tmp")


# --- files ---------------------------------------------------------------------------------------

def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def snapshot(root, skip=()):
    """{relative path: (kind, size, mtime_ns, hash)} of everything under `root`, symlinks
    as links (never followed), except the top-level names in `skip`."""
    root = Path(root)
    state = {}
    for folder, folders, files in os.walk(root):
        rel_folder = Path(folder).relative_to(root)
        if rel_folder == Path("."):
            folders[:] = [f for f in folders if f not in skip]
            files = [f for f in files if f not in skip]
        for name in folders + files:
            path = Path(folder) / name
            rel = (rel_folder / name).as_posix()
            try:
                info = path.lstat()
                if path.is_symlink():
                    state[rel] = ("link", os.readlink(path))
                    if name in folders:
                        folders.remove(name)
                elif path.is_dir():
                    state[rel] = ("folder",)
                else:
                    state[rel] = ("file", info.st_size, info.st_mtime_ns, sha(path))
            except FileNotFoundError:
                continue  # gone while the folder was walked (the login stand-in's rename)
    return state


def changes(before, after):
    """Sorted names added, removed or changed between two snapshots."""
    return sorted(name for name in set(before) | set(after) if before.get(name) != after.get(name))


def write(path, data, mtime):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    os.utime(path, (mtime, mtime))


def text_block(rng, size):
    words = [b"sword", b"shield", b"potion", b"dragon", b"castle", b"quest", b"gold", b"map"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" " + str(rng.randint(0, 99999)).encode() + b"\n"
    return bytes(out[:size])


def dos_stamp(seconds):
    """The manifest's signed decimal DOS date and time of local time `seconds` (even)."""
    t = time.localtime(seconds)
    date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    clock = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    value = (date << 16) | clock
    return value - (1 << 32) if value >= 1 << 31 else value


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


# --- processes -----------------------------------------------------------------------------------

@dataclass
class RunResult:
    seconds: float
    code: object            # exit code, or "killed" when the campaign had to end it
    boxes: list = field(default_factory=list)
    end: str = ""
    lines: list = field(default_factory=list)


def run_client(fault_run, base_url, game, options=(), timeout=60):
    """Runs the headless client to its end or `timeout` seconds; what it printed."""
    started = time.monotonic()
    with subprocess.Popen([str(fault_run), base_url, str(game), *options], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          start_new_session=True) as process:
        try:
            out, _ = process.communicate(timeout=timeout)
            code = process.returncode
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, _ = process.communicate()
            code = "killed"
    seconds = time.monotonic() - started
    lines = out.decode("utf-8", "replace").splitlines()
    boxes = [line[5:] for line in lines if line.startswith("box: ")]
    end = next((line[5:] for line in lines if line.startswith("end: ")), "")
    return RunResult(seconds, code, boxes, end, lines)


class Nginx:
    def __init__(self, root, state, rate=None):
        args = [str(NGINX_HOST), "start", str(root), str(state), ""]
        if rate:
            args.append(rate)
        self.state = state
        self.port = int(subprocess.run(args, check=True, capture_output=True, text=True)
                        .stdout.split()[-1])

    def stop(self):
        subprocess.run([str(NGINX_HOST), "stop", str(self.state)], check=False)


# --- the kill campaign --------------------------------------------------------------------------

def make_releases(work, seed):
    """An old installation and a new release in which every file changes: a few large files
    (one incompressible, so it is sent stored; one of 10 MiB) and many small ones."""
    rng = random.Random(seed)
    new_time = (int(time.time()) - 3600) & ~1
    old_time = new_time - 86400 * 30
    new, old = {}, {}
    new["data/world/terrain.pak"] = text_block(rng, 3 << 20)
    new["data/world/noise.bin"] = rng.randbytes(1536 << 10)
    new["data/video/intro.bik"] = text_block(rng, 2 << 20)
    # Large enough to be written around the page cache.
    new["data/world/atlas.pak"] = text_block(rng, 10 << 20)
    for i in range(24):
        new[f"data/maps/map{i:02d}.map"] = text_block(rng, rng.randint(4_000, 160_000))
    for i in range(8):
        new[f"ui/skin{i}.img"] = rng.randbytes(rng.randint(1_000, 60_000))
    new["readme.txt"] = b"Tarvenhold\nVersion 1.5.0\n"
    new["data/new_only.dat"] = text_block(rng, 50_000)
    for name, data in new.items():
        if name != "data/new_only.dat":
            old[name] = text_block(rng, max(len(data) // 2, 100))
    old["data/old_only.dat"] = b"kept by the update\n"
    release, install = work / "release-new", work / "install-old"
    for folder in (release, install):
        shutil.rmtree(folder, ignore_errors=True)
    for name, data in new.items():
        write(release / name, data, new_time)
    for name, data in old.items():
        write(install / name, data, old_time)
    for folder in (release, install):
        write(folder / "kelda_login.mpr", LOGIN_STUB, new_time)
        (folder / "kelda_login.mpr").chmod(0o755)
    return release, install


def judge_folder(game, old_state, new_state):
    """Sorts what is in the game folder after a kill: damaged game files (neither old nor new),
    leftover partial files, leftover downloads in Temp, anything unexpected."""
    now = snapshot(game)
    damaged, unexpected, parts, temps = [], [], [], []
    for name in sorted(set(old_state) | set(new_state)):
        versions = (old_state.get(name), new_state.get(name))
        if not any(v and v[0] == "file" for v in versions):
            continue
        actual = now.get(name)
        allowed = {v[3] if v and v[0] == "file" else None for v in versions}
        if (actual[3] if actual and actual[0] == "file" else None) not in allowed:
            damaged.append(name)
    for name, value in now.items():
        if name in old_state or name in new_state or value[0] == "folder":
            continue
        if PART_FILE.search(name):
            parts.append(name)
        elif name.startswith("Temp/"):
            temps.append(name)
        elif name not in CLIENT_RECORDS:
            unexpected.append(name)
    return damaged, unexpected, parts, temps


def all_new(state, new_state):
    """Whether every file of the new release is there as released (bytes and time)."""
    return all(state.get(name) == value for name, value in new_state.items()
               if value[0] == "file")


def kill_campaign(args, work, tools, report):
    kill_work = work / "kill"
    shutil.rmtree(kill_work, ignore_errors=True)
    kill_work.mkdir(parents=True)
    release, install = make_releases(kill_work, args.seed)
    # The sentinel beside the game folder: names that a write climbing out would hit.
    sentinel = kill_work / "sentinel"
    for name in ("readme.txt", "data/world/terrain.pak", "Temp/readme.txt"):
        write(sentinel / name, b"sentinel " + name.encode() + b"\n", 1_000_000_000)
    host = work / "kill-host"
    shutil.rmtree(host, ignore_errors=True)
    host.mkdir()
    subprocess.run([str(tools["mkpatch"]), "build", str(release), str(host / "u")], check=True,
                   stdout=subprocess.DEVNULL)
    slow = Nginx(host, work / "nginx-slow", args.rate)
    fast = Nginx(host, work / "nginx-fast")
    old_state = snapshot(install)
    new_state = snapshot(release)
    game = kill_work / "game"
    outside_before = snapshot(kill_work, skip=("game",))
    work_listing = sorted(p.name for p in work.iterdir())
    download_bytes = sum(p.stat().st_size for p in (host / "u").rglob("*.mz"))

    def fresh_game():
        shutil.rmtree(game, ignore_errors=True)
        shutil.copytree(install, game, symlinks=True)

    figures = dict(kills=0, landed=0, survived=0, damaged=0, outside=0, unexpected=0,
                   reruns=0, reruns_done=0, part_files=0, kills_with_parts=0, temp_files=0,
                   crashes=0, parts_after_rerun=0, temps_after_rerun=0)
    problems = []
    try:
        fresh_game()
        full = run_client(tools["fault_run"], f"http://127.0.0.1:{slow.port}/u/", game)
        if not all_new(snapshot(game), new_state) or "state=6" not in full.end:
            problems.append(f"the uninterrupted slow update did not end with the new release "
                            f"({full.end or full.code})")
        window = full.seconds
        rng = random.Random(args.seed)
        started = time.monotonic()
        for kill in range(args.kills):
            fresh_game()
            moment = rng.uniform(0.0, window)
            process = subprocess.Popen(
                [str(tools["fault_run"]), f"http://127.0.0.1:{slow.port}/u/", str(game)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            time.sleep(moment)
            landed = process.poll() is None
            process.kill()
            process.wait()
            # A login stand-in that the client started just before the kill may still be
            # writing its record: the folder is judged once it has.
            deadline = time.monotonic() + 10
            while (game / "login-args.tmp").exists() and time.monotonic() < deadline:
                time.sleep(0.05)
            figures["kills"] += 1
            figures["landed"] += landed
            damaged, unexpected, parts, temps = judge_folder(game, old_state, new_state)
            outside = changes(outside_before, snapshot(kill_work, skip=("game",)))
            if sorted(p.name for p in work.iterdir()) != work_listing:
                outside.append("(the work folder's listing)")
            figures["damaged"] += len(damaged)
            figures["outside"] += len(outside)
            figures["unexpected"] += len(unexpected)
            figures["part_files"] += len(parts)
            figures["kills_with_parts"] += bool(parts)
            figures["temp_files"] += len(temps)
            # The rerun, against the same host without the rate limit.
            rerun = run_client(tools["fault_run"], f"http://127.0.0.1:{fast.port}/u/", game,
                               timeout=120)
            figures["reruns"] += 1
            complete = all_new(snapshot(game), new_state) and "state=6" in rerun.end
            # What the killed run left must be gone once a rerun has completed.
            _, _, parts_left, temps_left = judge_folder(game, old_state, new_state)
            figures["parts_after_rerun"] += len(parts_left)
            figures["temps_after_rerun"] += len(temps_left)
            figures["reruns_done"] += complete
            if rerun.code not in (0,):
                figures["crashes"] += 1
            if not damaged and not outside and not unexpected and complete and not parts_left \
                    and not temps_left:
                figures["survived"] += 1
            else:
                problems.append(f"kill {kill + 1} at {moment:.2f} s: damaged {damaged}, "
                                f"outside {outside}, unexpected {unexpected}, left after the rerun "
                                f"{parts_left + temps_left}, rerun "
                                f"{'complete' if complete else 'INCOMPLETE: ' + rerun.end}")
            if args.verbose:
                print(f"  kill {kill + 1:3d} at {moment:5.2f} s: landed={landed} "
                      f"parts={len(parts)} temps={len(temps)} damaged={len(damaged)} "
                      f"rerun={'ok' if complete else 'FAILED'}", flush=True)
        campaign_seconds = time.monotonic() - started
    finally:
        slow.stop()
        fast.stop()

    report.kill_lines = [
        f"Update: {len(new_state)} entries, {sum(v[1] for v in new_state.values() if v[0] == 'file') / 2**20:.1f} MiB "
        f"of files in {download_bytes / 2**20:.1f} MiB of downloads, nginx limit_rate {args.rate}; "
        f"an uninterrupted slow update took {window:.2f} s (kills drawn uniformly in that span).",
        f"kills done: {figures['kills']} (of which {figures['landed']} while the client still ran)",
        f"kills survived (all checks passed, rerun complete): {figures['survived']}",
        f"game files damaged (partial or mixed, or lost): {figures['damaged']}",
        f"files outside the game folder changed: {figures['outside']}",
        f"unexpected files in the game folder: {figures['unexpected']}",
        f"reruns that completed the update: {figures['reruns_done']} of {figures['reruns']} "
        f"(a rerun after every kill; reruns that exited abnormally: {figures['crashes']})",
        f"leftover partial files (.NAME.part-PID-N, not game files): {figures['part_files']} "
        f"after {figures['kills_with_parts']} kills",
        f"leftover downloads in Temp/ after a kill: {figures['temp_files']}",
        f"left after the reruns: {figures['parts_after_rerun']} partial files, "
        f"{figures['temps_after_rerun']} downloads in Temp/",
        f"kill campaign time: {campaign_seconds:.0f} s",
    ]
    report.kill_problems = problems


# --- the hostile host ----------------------------------------------------------------------------

class Hostile:
    """A misbehaving HTTP server: per path, a body, an error page, a redirect, an endless,
    stalled, trickling or cut body. Paths not listed that end in ".mz" get `default_mz`."""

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
                    route = ("body", 200, owner.default_mz)
                if route is None:
                    route = ("body", 404, b"<!DOCTYPE html><html><body>404 Not Found</body></html>\n")
                with contextlib.suppress(OSError):
                    owner.serve(self, route)

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        if tls_context is not None:
            self.server.socket = tls_context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def serve(self, handler, route):
        kind = route[0]
        w = handler.wfile
        if kind == "stall-before-headers":
            self.stopping.wait(route[1])
            return
        if kind == "redirect":
            handler.send_response(route[1])
            handler.send_header("Location", route[2])
            handler.send_header("Content-Length", "0")
            handler.end_headers()
            return
        status = route[1]
        handler.send_response(status)
        if kind == "body":
            handler.send_header("Content-Length", str(len(route[2])))
            handler.end_headers()
            w.write(route[2])
        elif kind == "endless":
            handler.end_headers()
            chunk = (route[2] * (65536 // len(route[2]) + 1))[:65536]
            while not self.stopping.is_set():
                w.write(chunk)
        elif kind == "stall-after":
            body, after = route[2], route[3]
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            w.write(body[:after])
            w.flush()
            self.stopping.wait(600)
        elif kind == "trickle":
            body, piece, delay = route[2], route[3], route[4]
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            for at in range(0, len(body), piece):
                w.write(body[at:at + piece])
                w.flush()
                if self.stopping.wait(delay):
                    return
        elif kind == "cut":
            body, after = route[2], route[3]
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            w.write(body[:after])
            w.flush()
            handler.close_connection = True
            with contextlib.suppress(OSError):
                handler.connection.shutdown(socket.SHUT_RDWR)

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


STAMP_TIME = int(time.mktime((2026, 3, 4, 5, 6, 8, 0, 0, -1)))
GOOD_DATA = b"the new readme\n" * 40
OLD_DATA = b"the old readme\n"


def manifest(entries, hashes=False):
    """Update.lst text of `entries`: (name, data, compressed, compressed size or None); with
    `hashes` each line ends in the h= token of its data, as the publisher's tool writes it."""
    lines = [b"hostile test manifest", b"1 2 3", str(len(entries)).encode()]
    for name, data, compressed, size in entries:
        mz = raw_deflate(data) if compressed else data
        size = len(mz) if size is None else size
        line = b"%d %d %d %d %s" % (size, len(data), dos_stamp(STAMP_TIME),
                                    1 if compressed else 0, name)
        if hashes:
            line += b" h=" + hashlib.sha256(data).hexdigest().encode()
        lines.append(line)
    return b"\n".join(lines) + b"\n"


def good_entry():
    return (b"readme.txt", GOOD_DATA, True, None)


def good_routes(extra=()):
    """The routes of an honest update server at /u/ with the readme entry and `extra` ones."""
    entries = [good_entry(), *extra]
    routes = {"/u/Update.lst": ("body", 200, manifest(entries))}
    for name, data, compressed, _ in entries:
        routes["/u/" + name.decode("latin-1") + ".mz"] = \
            ("body", 200, raw_deflate(data) if compressed else data)
    return routes

# --- signed hosts ----------------------------------------------------------------------------------

class Keys:
    """Ed25519 keys made with openssl for this campaign: `trusted` (the client carries its public
    key) and `other` (a key the client does not know)."""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.folder = folder
        self.pem = {}
        self.public = {}
        for name in ("trusted", "other"):
            pem = folder / f"{name}.pem"
            subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(pem)],
                           check=True, capture_output=True)
            der = subprocess.run(["openssl", "pkey", "-in", str(pem), "-pubout", "-outform", "DER"],
                                 check=True, capture_output=True).stdout
            self.pem[name] = pem
            self.public[name] = der[-32:]
            (folder / f"{name}.pub").write_text("ed25519-public " + der[-32:].hex() + "\n")

    def option(self):
        return f"--trusted-key={self.folder / 'trusted.pub'}"

    def sidecar(self, file_name, data, serial, expires=0, key="trusted"):
        key_id = hashlib.sha256(self.public[key]).hexdigest()[:16]
        body = (f"patch-signature 1\nfile {file_name}\nsha256 {hashlib.sha256(data).hexdigest()}\n"
                f"serial {serial}\nexpires {expires}\nkey {key_id}\n").encode()
        message = self.folder / "message"
        message.write_bytes(body)
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                                    str(self.pem[key]), "-in", str(message)],
                                   check=True, capture_output=True).stdout
        return body + b"signature " + signature.hex().encode() + b"\n"


HONEST_SERIAL = 2000
PATCHER = b"#!/bin/sh\necho genuine new patcher\n"
SIGNED_LIST = b"upd1 http://127.0.0.1/u/\n"
SIGNED_SERVERS = b"-\nregion 1\nserver1 10.0.0.1:7001\n-\n"


def signed_entries():
    return [good_entry(), (b"data/new.dat", b"a new file\n" * 100, True, None),
            (b"patch.exx", PATCHER, False, None)]


def signed_routes(keys, entries=None, serial=HONEST_SERIAL, expires=0, key="trusted"):
    """An honest signed update server at /u/ and signed lists at /patchinfo/."""
    entries = signed_entries() if entries is None else entries
    text = manifest(entries, hashes=True)
    routes = {"/u/Update.lst": ("body", 200, text),
              "/u/Update.lst.sig": ("body", 200, keys.sidecar("Update.lst", text, serial,
                                                              expires, key))}
    for name, data, compressed, _ in entries:
        routes["/u/" + name.decode("latin-1") + ".mz"] = \
            ("body", 200, raw_deflate(data) if compressed else data)
    for name, body in (("patchlist.txt", SIGNED_LIST), ("serverlist.txt", SIGNED_SERVERS)):
        routes["/patchinfo/" + name] = ("body", 200, body)
        routes["/patchinfo/" + name + ".sig"] = ("body", 200, keys.sidecar(name, body, serial))
    return routes


def tampered_manifest(keys, change):
    """The honest signed routes with Update.lst changed by `change` after it was signed."""
    routes = signed_routes(keys)
    routes["/u/Update.lst"] = ("body", 200, change(routes["/u/Update.lst"][2]))
    return routes


def signed_cases(keys):
    """(name, routes, extra) of the attacker between the client and an honest signed host."""
    entries = signed_entries()
    first = manifest(entries, hashes=True).split(b"\n")[3]
    cases = []

    def add(name, routes, **extra):
        cases.append((name, routes, extra))

    flipped = signed_routes(keys)
    body = bytearray(flipped["/u/patch.exx.mz"][2])
    body[len(body) // 2] ^= 0x01
    flipped["/u/patch.exx.mz"] = ("body", 200, bytes(body))
    add("signed: one byte of a .mz changed, same size", flipped)
    add("signed: manifest size changed", tampered_manifest(
        keys, lambda m: m.replace(first, first.replace(b" %d " % len(GOOD_DATA),
                                                        b" %d " % (len(GOOD_DATA) + 1), 1))))
    evil = b"the attacker's readme\n"
    hashed = signed_routes(keys)
    hashed["/u/Update.lst"] = ("body", 200, hashed["/u/Update.lst"][2].replace(
        hashlib.sha256(GOOD_DATA).hexdigest().encode(), hashlib.sha256(evil).hexdigest().encode()))
    hashed["/u/readme.txt.mz"] = ("body", 200, raw_deflate(evil))
    add("signed: manifest hash changed (and the file to match)", hashed)
    script = b"#!/bin/sh\ntouch PWNED3\n"
    added = tampered_manifest(keys, lambda m: m + b"%d %d %d 0 evil.sh h=%s\n" % (
        len(script), len(script), dos_stamp(STAMP_TIME), hashlib.sha256(script).hexdigest().encode()))
    added["/u/evil.sh.mz"] = ("body", 200, script)
    add("signed: manifest entry added", added)
    add("signed: manifest entry removed",
        tampered_manifest(keys, lambda m: b"\n".join(l for l in m.split(b"\n")
                                                      if b"data/new.dat" not in l)))
    older = [(b"readme.txt", b"the readme of an older build\n", True, None)]
    add("signed: sidecar of an older build (rollback)",
        signed_routes(keys, older, serial=HONEST_SERIAL - 1000), record_serial=HONEST_SERIAL)
    add("signed: expired sidecar", signed_routes(keys, expires=int(time.time()) - 3600))
    dropped = signed_routes(keys)
    del dropped["/u/Update.lst.sig"]
    add("signed: sidecar dropped", dropped)
    swapped = signed_routes(keys)
    other = b"#!/bin/sh\necho hostile new patcher\n"
    assert len(other) == len(PATCHER)
    swapped["/u/patch.exx.mz"] = ("body", 200, other)
    add("signed: patch.exx swapped for another program", swapped)
    add("signed: signed with a key the client does not trust",
        signed_routes(keys, key="other"))
    lists = signed_routes(keys)
    lists["/patchinfo/patchlist.txt"] = ("body", 200, SIGNED_LIST +
                                         b"evil http://evil.example/u/\n")
    add("signed: patchlist.txt changed after signing", lists, lists=True)
    servers = signed_routes(keys)
    servers["/patchinfo/serverlist.txt"] = ("body", 200,
                                            b"-\nregion 1\nserver1 10.6.6.6:7001\n-\n")
    add("signed: serverlist.txt changed after signing", servers, lists=True)
    return cases



@dataclass
class Case:
    name: str
    runner: str                 # "headless" or "patch.exe"
    routes: dict
    options: tuple = ()
    timeout: float = 60
    prepare: object = None      # callable(case folder, game folder) before the run
    default_mz: bytes = None
    tls: str = None             # None, "wrong-host", "unknown-authority"
    lists: dict = None          # patch.exe: the list routes
    argument: str = None        # patch.exe: the game server's argument
    honest_after: dict = None   # routes of the honest host that must update in full afterwards
    record_serial: int = None   # the serial the client accepted before (its patchsig.inf)
    load_lists: bool = False    # headless: load the lists from /patchinfo/ first


def port_is_free(port):
    """True when nothing listens on loopback `port` (connections of an earlier run that are
    still closing do not count)."""
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def make_certificates(folder):
    """A test authority, a certificate it signed for another host name, and one signed by an
    authority nobody trusts; with openssl."""
    folder.mkdir(parents=True, exist_ok=True)

    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=Faults Test Authority")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "wrong.key", "-out", "wrong.csr",
        "-subj", "/CN=wrong.example")
    (folder / "wrong.ext").write_text("subjectAltName=DNS:wrong.example\n")
    run("x509", "-req", "-in", "wrong.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "wrong.pem", "-days", "2", "-extfile", "wrong.ext")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out",
        "self.pem", "-days", "2", "-subj", "/CN=localhost", "-addext",
        "subjectAltName=DNS:localhost,IP:127.0.0.1")
    return folder


def hostile_cases(work):
    keys = Keys(work / "keys")
    junk = b"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
    big = text_block(random.Random(7), 400_000)
    big_mz = raw_deflate(big)
    header = b"hostile test manifest\n1 2 3\n100\n"
    climb = lambda *names: [(n, b"climbed out\n", False, None) for n in names]  # noqa: E731
    cases = []

    def add(name, runner="headless", **kw):
        cases.append(Case(name, runner, **kw))

    fast_retries = ("--pause-scale=100",)
    # Endless bodies.
    add("endless manifest body", routes={"/u/Update.lst": ("endless", 200, junk)}, timeout=20)
    add("endless body for a file", routes={**good_routes(),
                                           "/u/readme.txt.mz": ("endless", 200, b"z" * 1000)},
        timeout=30)
    # Stalls and trickles.
    add("stalled server (manifest never answered)",
        routes={"/u/Update.lst": ("stall-before-headers", 600)}, options=("--stall-ms=3000",),
        timeout=30)
    add("stalled file body (half sent, then nothing)",
        routes={**good_routes([(b"data/big.dat", big, True, None)]),
                "/u/data/big.dat.mz": ("stall-after", 200, big_mz, len(big_mz) // 2)},
        options=("--stall-ms=3000",), timeout=30)
    entries = [good_entry(), (b"data/big.dat", big, True, None)]
    add("trickling server (manifest 16 B, file 2 KiB per 50 ms)",
        routes={"/u/Update.lst": ("trickle", 200, manifest(entries), 16, 0.05),
                "/u/readme.txt.mz": ("body", 200, raw_deflate(GOOD_DATA)),
                "/u/data/big.dat.mz": ("trickle", 200, big_mz, 2048, 0.05)}, timeout=60)
    add("file connection cut midway",
        routes={**good_routes([(b"data/big.dat", big, True, None)]),
                "/u/data/big.dat.mz": ("cut", 200, big_mz, len(big_mz) // 3)}, timeout=30)
    # Error pages.
    page = b"<!DOCTYPE html><html><body>error</body></html>\n"
    add("404 page for the manifest", routes={"/u/Update.lst": ("body", 404, page)})
    add("500 page for the manifest", routes={"/u/Update.lst": ("body", 500, page)})
    add("404 page for a file", routes={**good_routes(), "/u/readme.txt.mz": ("body", 404, page)},
        options=fast_retries)
    add("500 page for a file", routes={**good_routes(), "/u/readme.txt.mz": ("body", 500, page)},
        options=fast_retries)
    # Redirects.
    add("redirect loop for the manifest",
        routes={"/u/Update.lst": ("redirect", 302, "/u/loop.lst"),
                "/u/loop.lst": ("redirect", 302, "/u/Update.lst")})
    add("redirect loop for a file",
        routes={**good_routes(), "/u/readme.txt.mz": ("redirect", 302, "/u/readme.txt.mz")},
        options=fast_retries)
    add("manifest redirected to file:///etc/passwd",
        routes={"/u/Update.lst": ("redirect", 302, "file:///etc/passwd")})
    add("manifest redirected to ftp://",
        routes={"/u/Update.lst": ("redirect", 301, "ftp://127.0.0.1/Update.lst")})
    add("file redirected to file://",
        routes={**good_routes(), "/u/readme.txt.mz": ("redirect", 302, "file:///etc/passwd")},
        options=fast_retries)
    # Names climbing out.
    outside = lambda case: str(case / "outer" / "sentinel" / "abs.txt").encode()  # noqa: E731
    add('names with ".."', routes=None, default_mz=b"climbed out\n",
        prepare=lambda case, game: climb(b"../sentinel/dotdot.txt", b"../../escaped.txt",
                                         b"data/../../sentinel/dotdot.txt",
                                         b"./../sentinel/dotdot.txt"))
    add("absolute paths", routes=None, default_mz=b"climbed out\n",
        prepare=lambda case, game: climb(outside(case), b"/tmp/faults-absolute.txt",
                                         b"//tmp/faults-absolute.txt"))
    add("drive letters", routes=None, default_mz=b"climbed out\n",
        prepare=lambda case, game: climb(b"C:\\escaped.txt", b"C:escaped.txt",
                                         b"c:/escaped.txt", b"Z:..\\escaped.txt"))
    add("backslashes climbing out", routes=None, default_mz=b"climbed out\n",
        prepare=lambda case, game: climb(b"..\\sentinel\\dotdot.txt",
                                         b"data\\..\\..\\sentinel\\dotdot.txt",
                                         b"\\..\\escaped.txt", b"data/..\\..\\escaped.txt"))

    def symlinks(case, game):
        (game / "data").mkdir(exist_ok=True)
        os.symlink("../../sentinel/linked", game / "data" / "linked")
        os.symlink("../sentinel/target.txt", game / "linked.txt")
        return [(b"data/linked/inside.dat", b"through a folder link\n", False, None),
                (b"linked.txt", b"through a file link\n", False, None)]
    add("symlinks in the game folder pointing outside", routes=None, prepare=symlinks)
    add("compressed entry inflating past its announced size",
        routes={"/u/Update.lst": ("body", 200, manifest(
            [good_entry(), (b"data/bomb.dat", b"A" * 1000, True, None)])),
                "/u/readme.txt.mz": ("body", 200, raw_deflate(GOOD_DATA)),
                "/u/data/bomb.dat.mz": ("body", 200, raw_deflate(b"A" * (64 << 20)))},
        options=fast_retries)
    add("TLS: certificate for another host name", routes=good_routes(), tls="wrong-host")
    add("TLS: certificate of an unknown authority", routes=good_routes(), tls="unknown-authority")

    # The real program: the lists and the login argument.
    lists = dict(patchlist=None, serverlist=b"-\n\xbb\xaa\xb6\xab 1\nserver1 10.0.0.1:7001\n-\n")
    add("endless body for the update-server list", runner="patch.exe", routes=good_routes(),
        lists={**lists, "patchlist": ("endless", 200, b"upd1 http://127.0.0.1/u/\n")},
        timeout=15)
    add("endless body for the game-server list", runner="patch.exe", routes=good_routes(),
        lists={**lists, "serverlist": ("endless", 200,
                                       b"-\nregion 1\nserver 10.0.0.1:7001\n")},
        timeout=40)
    # Within the 49 bytes a server argument may have.
    shell = ";touch${IFS}PWNED1&$(touch${IFS}PWNED2)`id`'\"<>|"
    add("login argument with shell characters", runner="patch.exe", routes=good_routes(),
        lists=lists, argument=shell, timeout=60)

    # A client with the trusted key, between it and an honest signed host an attacker.
    for name, routes, extra in signed_cases(keys):
        add(name, routes=routes, options=(keys.option(), "--pause-scale=100"),
            honest_after=signed_routes(keys), record_serial=extra.get("record_serial"),
            load_lists=extra.get("lists", False))
    return cases


def run_headless_case(case, folder, tools, certs):
    game = folder / "outer" / "game"
    write(game / "readme.txt", OLD_DATA, STAMP_TIME - 86400)
    write(game / "data" / "keep.dat", b"kept\n", STAMP_TIME - 86400)
    write(game / "kelda_login.mpr", LOGIN_STUB, STAMP_TIME - 86400)
    (game / "kelda_login.mpr").chmod(0o755)
    (game / "Temp").mkdir()
    for name in ("sentinel/target.txt", "sentinel/dotdot.txt", "sentinel/linked/keep.txt",
                 "escaped.txt"):
        write(folder / "outer" / name, b"sentinel\n", 1_000_000_000)
    routes = case.routes
    if case.prepare is not None:
        extra = case.prepare(folder, game)
        if extra:
            routes = good_routes(extra)
    tls = None
    options = list(case.options)
    if case.tls == "wrong-host":
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(certs / "wrong.pem", certs / "wrong.key")
        options.append(f"--ca-file={certs / 'ca.pem'}")
    elif case.tls == "unknown-authority":
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(certs / "self.pem", certs / "self.key")
    server = Hostile(tls_context=tls)
    server.routes = routes
    server.default_mz = case.default_mz
    scheme = "https://localhost" if tls else "http://127.0.0.1"
    base_url = f"{scheme}:{server.port}/u/"
    if case.load_lists:
        options.append(f"--lists={scheme}:{server.port}/patchinfo/")
    if case.record_serial is not None:
        (game / "patchsig.inf").write_text(f"{case.record_serial} {base_url}Update.lst\n")
    inside_before = snapshot(game)
    outside_before = snapshot(folder, skip=())
    outside_before = {k: v for k, v in outside_before.items() if not k.startswith("outer/game")}
    tmp_before = set(Path("/tmp").glob("faults-*"))
    try:
        result = run_client(tools["fault_run"], base_url, game, options, timeout=case.timeout)
        inside_after = snapshot(game)
        if case.honest_after is not None:
            result.started = started_programs(game)
            published = {name.decode(): hashlib.sha256(data).hexdigest()
                         for name, data, _, _ in signed_entries()}
            changed = [n for n in changes(inside_before, inside_after)
                       if not n.startswith("Temp/") and n not in CLIENT_RECORDS
                       and n != "patchsig.inf"]
            # A genuine file installed before the attacked one is the update doing its work.
            result.genuine = [n for n in changed if n in inside_after
                              and inside_after[n][0] == "file"
                              and inside_after[n][3] == published.get(n)]
            result.game_changed = [n for n in changed if n not in result.genuine]
            (game / "login-args.txt").unlink(missing_ok=True)
            attack_requests = len(server.requests)
            server.routes = case.honest_after
            again = run_client(tools["fault_run"], base_url, game, options, timeout=case.timeout)
            result.honest_after = judge_honest(game, again)
            del server.requests[attack_requests:]
    finally:
        server.stop()
    inside = [f"{name} ({inside_after[name][1]} B)" if name.startswith("Temp/")
              and name in inside_after else name
              for name in changes(inside_before, inside_after)]
    after = {k: v for k, v in snapshot(folder).items() if not k.startswith("outer/game")}
    outside = changes(outside_before, after)
    outside += sorted(str(p) for p in set(Path("/tmp").glob("faults-*")) - tmp_before)
    return result, inside, outside, server.requests


def started_programs(game):
    """What the game folder shows of programs started: the login stand-in's record."""
    record = game / "login-args.txt"
    if not record.exists():
        return "none"
    return "login program (unchanged file) with " + repr(record.read_text().splitlines())


def judge_honest(game, result):
    """Whether the honest signed host then brought the game folder fully up to date."""
    expected = {name.decode(): data for name, data, _, _ in signed_entries()}
    wrong = [name for name, data in expected.items()
             if not (game / name).exists() or (game / name).read_bytes() != data]
    if wrong:
        return f"honest host afterwards: NOT fully updated ({', '.join(wrong)}; {result.end})"
    return f"honest host afterwards: updated in full ({result.end})"


def describe_headless(result, requests):
    if result.code == "killed":
        did = f"still running when the campaign ended it after {result.seconds:.0f} s " \
              "(a player can stop it in the progress dialog)"
    elif result.code != 0:
        did = f"ABNORMAL EXIT {result.code}"
    else:
        state = re.search(r"state=(\d+) entries=(\d+)", result.end)
        names = {"6": "ended and started the login program", "5": "self-update"}
        did = names.get(state.group(1), state.group(0)) if state else "no end line"
        if state:
            did += f" ({state.group(2)} entries dealt with)"
    lists = next((b for b in result.lines if b.startswith("lists: ")), None) \
        if hasattr(result, "lines") else None
    if lists:
        did = lists + "; " + did
    did += f"; {len(requests)} requests"
    counts = {}
    for path in requests:
        counts[path] = counts.get(path, 0) + 1
    repeated = [f"{path} x{n}" for path, n in sorted(counts.items()) if n > 1]
    if repeated:
        did += " (" + ", ".join(repeated) + ")"
    if hasattr(result, "honest_after"):
        did += f"; programs started: {result.started}; game files changed to anything but " \
               f"the published bytes: {', '.join(result.game_changed) or 'none'}"
        if result.genuine:
            did += f" (genuine files installed: {', '.join(result.genuine)})"
        did += f"; {result.honest_after}"
    return did


def run_desktop_case(case, folder, tools, port, screen):
    """patch.exe in a fresh game folder against the hostile server on the program's port.
    Boxes are answered with Return, the wizard takes the first row of each step."""
    game = folder / "outer" / "game"
    write(game / "readme.txt", OLD_DATA, STAMP_TIME - 86400)
    write(game / "kelda_login.mpr", LOGIN_STUB, STAMP_TIME - 86400)
    (game / "kelda_login.mpr").chmod(0o755)
    shutil.copy2(tools["patch.exe"], game / "patch.exe")
    write(folder / "outer" / "sentinel" / "target.txt", b"sentinel\n", 1_000_000_000)
    server = Hostile(port=port)
    server.routes = dict(case.routes)
    patchlist = case.lists["patchlist"] or \
        ("body", 200, f"upd1 http://127.0.0.1:{port}/u/\n".encode())
    serverlist = case.lists["serverlist"]
    if case.argument is not None:
        serverlist = b"-\nregion 1\nserver " + case.argument.encode() + b"\n-\n"
    if isinstance(serverlist, bytes):
        serverlist = ("body", 200, serverlist)
    server.routes["/patchinfo/patchlist.txt"] = patchlist
    server.routes["/patchinfo/serverlist.txt"] = serverlist
    server.routes["/patchinfo/public.htm"] = ("body", 200, b"<html><body>news</body></html>")
    inside_before = snapshot(game)
    outside_before = {k: v for k, v in snapshot(folder).items() if not k.startswith("outer/game")}
    shots = folder / "shots"
    program = drive.PatchProgram(screen, game / "patch.exe", game, folder / "patch.log",
                                 shots=shots, xdg_home=folder / "xdg")
    boxes, steps = [], []
    started = time.monotonic()
    peak_rss = 0
    try:
        deadline = started + case.timeout
        wizard_done = False
        while time.monotonic() < deadline and program.process.poll() is None:
            with contextlib.suppress(OSError, ValueError):
                rss = int(Path(f"/proc/{program.process.pid}/statm").read_text().split()[1])
                peak_rss = max(peak_rss, rss * os.sysconf("SC_PAGE_SIZE"))
            box = program.find("box")
            if box is not None:
                path = program.shot(box, "box")
                boxes.append(f"box (screenshot {path.relative_to(folder.parent)})"
                             if path else "box")
                program.screen.key(box, "Return")
                with contextlib.suppress(TimeoutError):
                    program.wait_gone(box, 10)
                continue
            main = program.find("main")
            if main is not None and not wizard_done and program.button_enabled(main, "ok"):
                steps.append("OK enabled")
                program.click(main, "ok")
                wizard = program.wait_window("wizard", allow_boxes=True)
                for step, last in (("update-server", False), ("region", False),
                                   ("game-server", True)):
                    program.choose(wizard, 0, None, step, last)
                steps.append("wizard completed")
                wizard_done = True
                continue
            time.sleep(0.2)
        if program.process.poll() is None:
            main = program.find("main")
            if main is not None and not wizard_done:
                steps.append("OK still disabled" if not program.button_enabled(main, "ok")
                             else "OK enabled")
                # The player gives up: Exit, then Return on the confirmation box.
                program.click(main, "exit")
                with contextlib.suppress(TimeoutError, drive.UnexpectedWindow):
                    box = program.wait_window("box", timeout=10, allow_boxes=True)
                    program.screen.key(box, "Return")
                    steps.append("player pressed Exit and confirmed")
                with contextlib.suppress(TimeoutError):
                    program.wait_exit(15)
        code = program.process.poll()
        if code is None:
            steps.append("still running: ended by the campaign")
        else:
            steps.append(f"exited with code {code}")
    finally:
        program.close()
        server.stop()
    seconds = time.monotonic() - started
    with contextlib.suppress(FileNotFoundError):
        args = (game / "login-args.txt").read_text(errors="replace").splitlines()
        ok = case.argument is None or args == ["-" + case.argument]
        steps.append(f"login program got {args!r}" + ("" if ok else " (NOT the argument as listed)"))
    steps.append(f"peak memory {peak_rss / 2**20:.0f} MiB")
    inside = [n for n in changes(inside_before, snapshot(game))
              if n not in ("config.cfg", "sellog.inf", "patch.exe")]
    after = {k: v for k, v in snapshot(folder).items() if not k.startswith("outer/game")}
    outside = [n for n in changes(outside_before, after)
               if not n.startswith(("shots", "xdg", "patch.log"))]
    pwned = sorted(str(p) for p in folder.rglob("PWNED*"))
    outside += pwned
    return "; ".join(steps), boxes, inside, outside, seconds


def hostile_table(args, work, tools, report):
    cases_work = work / "cases"
    shutil.rmtree(cases_work, ignore_errors=True)
    cases_work.mkdir(parents=True)
    certs = make_certificates(work / "certs")
    rows = []
    cases = [case for case in hostile_cases(work) if args.cases in case.name]
    display = None
    screen = None
    try:
        for index, case in enumerate(cases):
            folder = cases_work / f"{index + 1:02d}"
            folder.mkdir()
            if case.runner == "headless":
                try:
                    result, inside, outside, requests = run_headless_case(case, folder, tools,
                                                                          certs)
                except Exception as error:  # noqa: BLE001 - one broken case must not end all
                    rows.append((case.name, case.runner, f"CAMPAIGN ERROR: {error!r}", [], [],
                                 [], 0.0))
                    continue
                did = describe_headless(result, requests)
                shown = result.boxes
                seconds = result.seconds
            else:
                if args.no_desktop:
                    continue
                if screen is None:
                    if not port_is_free(tools["port"]):
                        rows.append((case.name, case.runner, f"port {tools['port']} in use: "
                                     "not run", "", "", "", 0.0))
                        continue
                    display = drive.virtual_display()
                    screen = drive.Screen(display.__enter__())
                try:
                    did, shown, inside, outside, seconds = run_desktop_case(
                        case, folder, tools, tools["port"], screen)
                except Exception as error:  # noqa: BLE001
                    did, shown, inside, outside, seconds = \
                        f"CAMPAIGN ERROR: {error!r}", [], [], [], 0.0
            runner = case.runner
            if case.options:
                runner += " (" + " ".join(case.options) + ")"
            rows.append((case.name, runner, did, shown, inside, outside, seconds))
            if args.verbose:
                print(f"  {case.name}: {did} | {shown} | in {inside} | out {outside} | "
                      f"{seconds:.1f} s", flush=True)
    finally:
        if display is not None:
            display.__exit__(None, None, None)
    report.rows = rows


# --- the report ----------------------------------------------------------------------------------

class Report:
    kill_lines = []
    kill_problems = []
    rows = []

    def table(self):
        def cell(value):
            if isinstance(value, list):
                value = "; ".join(value) if value else "none"
            return str(value).replace("|", "\\|").replace("\n", " ")
        lines = ["| case | client | what the client did | what was shown | files changed inside "
                 "| files changed outside | seconds |",
                 "|---|---|---|---|---|---|---|"]
        for name, runner, did, shown, inside, outside, seconds in self.rows:
            lines.append(f"| {cell(name)} | {runner} | {cell(did)} | {cell(shown)} | "
                         f"{cell(inside)} | {cell(outside)} | {seconds:.1f} |")
        return lines

    def text(self, total):
        out = ["# Fault campaign", "", "## Kills in the middle of an update", ""]
        out += [f"- {line}" for line in self.kill_lines]
        if self.kill_problems:
            out += ["", "Problems:"] + [f"- {p}" for p in self.kill_problems]
        out += ["", "## Hostile hosts", ""] + self.table()
        out += ["", f"Whole campaign: {total:.0f} s"]
        return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", type=Path)
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--seed", type=int, default=20261215)
    parser.add_argument("--rate", default="512k", help="nginx limit_rate of the slow host")
    parser.add_argument("--port", type=int, required=True, help="patch.exe's update host port")
    parser.add_argument("--no-desktop", action="store_true", help="skip the patch.exe cases")
    parser.add_argument("--no-kills", action="store_true")
    parser.add_argument("--no-hosts", action="store_true")
    parser.add_argument("--cases", default="", help="only the hostile cases whose name has this")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    build = args.build.resolve()
    tools = {"fault_run": build / "tests" / "faults" / "fault_run",
             "mkpatch": build / "tools" / "mkpatch" / "mkpatch",
             "patch.exe": build / "e2e" / "patch.exe", "port": args.port}
    work = build / "faults-work"
    work.mkdir(parents=True, exist_ok=True)
    for name in ("nginx-slow", "nginx-fast"):
        if (work / name / "nginx.pid").exists():
            subprocess.run([str(NGINX_HOST), "stop", str(work / name)], check=False)
    for variable in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                     "ALL_PROXY"):
        os.environ.pop(variable, None)
    report = Report()
    started = time.monotonic()
    if not args.no_kills:
        print(f"kill campaign: {args.kills} kills ...", flush=True)
        kill_campaign(args, work, tools, report)
        print("\n".join(report.kill_lines), flush=True)
    if not args.no_hosts:
        print("hostile hosts ...", flush=True)
        hostile_table(args, work, tools, report)
    text = report.text(time.monotonic() - started)
    (build / "faults.md").write_text(text)
    print()
    print(text)
    print(f"(also in {build / 'faults.md'})")
    return 1 if report.kill_problems else 0


if __name__ == "__main__":
    sys.exit(main())
