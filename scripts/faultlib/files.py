"""Snapshots of folders, and the files the campaign writes: game data, manifest stamps, the login
program's stand-in."""

import hashlib
import os
import re
import time
import zlib
from pathlib import Path

LOGIN_STUB = b"""#!/bin/sh
# Stands in for the game's login program: records the arguments it got, one a line.
here=$(dirname "$0")
for a in "$@"; do printf '%s\\n' "$a"; done > "$here/login-args.tmp"
mv "$here/login-args.tmp" "$here/login-args.txt"
"""
PART_FILE = re.compile(r"(^|/)\.[^/]+\.part-\d+-\d+$")
# What the client itself keeps in the game folder besides game files.
CLIENT_RECORDS = ("login-args.txt", "login-args.tmp")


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


def write_login_stub(game, mtime):
    write(game / "kelda_login.mpr", LOGIN_STUB, mtime)
    (game / "kelda_login.mpr").chmod(0o755)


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
