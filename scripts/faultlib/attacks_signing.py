"""The attacks on what a signature binds: another game's host signed with the same key, an older
build from a server not used before, a mirror's pair served at its twin, a serial at the end of
the range from a leaked key, and an old build served on after mkpatch's default expiry. Each is
a host of its own; the honest host must then bring the game folder up to date in full."""

import os
import shutil
import subprocess
import time

from .case import Case
from .files import write
from .manifests import STAMP_TIME, Entry
from .routes import Body
from .signed import GAME_ID, HONEST_SERIAL, PATCHER, signed_entries, signed_routes

DAY = 86400


def host_routes(folder):
    """Every file of a host folder that mkpatch built, served at /u/."""
    return {"/u/" + str(path.relative_to(folder)): Body(200, path.read_bytes())
            for path in sorted(folder.rglob("*")) if path.is_file()}


class Mkpatch:
    """The real mkpatch, signing with the campaign's trusted key. An mkpatch that does not know
    games or mirrors (an older one) is run without those options."""

    def __init__(self, work, keys):
        self.program = work.parent / "tools" / "mkpatch" / "mkpatch"
        self.key = work / "keys" / "mkpatch-trusted.pem"
        shutil.copyfile(keys.pem["trusted"], self.key)
        os.chmod(self.key, 0o600)
        usage = subprocess.run([str(self.program), "help", "build"], capture_output=True, text=True,
                               check=True).stdout
        self.games = "--game" in usage
        self.mirrors = "--like" in usage
        self.release = work / "signing-release"
        shutil.rmtree(self.release, ignore_errors=True)
        for entry in signed_entries():
            write(self.release / entry.name.decode(), entry.data, STAMP_TIME)

    def build(self, host, *extra):
        shutil.rmtree(host, ignore_errors=True)
        host.parent.mkdir(parents=True, exist_ok=True)
        game = ["--game", GAME_ID] if self.games else []
        subprocess.run([str(self.program), "build", "--key", str(self.key), *game, *extra,
                        str(self.release), str(host)], check=True, capture_output=True)
        return host


def another_game_host(keys):
    """That game's own files and login program, signed with the same key for that game."""
    entries = [Entry(b"readme.txt", b"the readme of another game\n"),
               Entry(b"kelda_login.mpr", b"#!/bin/sh\ntouch ANOTHER_GAMES_LOGIN\n",
                     compressed=False)]
    return signed_routes(keys, entries, serial=HONEST_SERIAL + 50, game="another-game")


def record_from_another_server(keys):
    """A client that accepted HONEST_SERIAL from the mirror s2 (both forms of the record)."""
    def prepare(_folder, game):
        (game / "patchsig.inf").write_text(
            f"{HONEST_SERIAL} http://127.0.0.1:9/s2/Update.lst\n"
            f"{HONEST_SERIAL} {GAME_ID} {keys.key_id()} manifest\n")
    return prepare


def mirror_pair(work, mkpatch):
    """Two update servers of one release, s1 and then s2 a little later, as mkpatch makes
    mirrors: s2 "like" s1 where mkpatch can, else a build of its own."""
    hosts = work / "signing-hosts"
    first = mkpatch.build(hosts / "s1")
    time.sleep(1.1)  # "a little later": the next second at least
    like = ["--like", str(first)] if mkpatch.mirrors else []
    second = mkpatch.build(hosts / "s2", *like)
    return host_routes(first), host_routes(second)


def past_default_expiry(work, keys, mkpatch):
    """The last build before a newer one, served 91 days after mkpatch signed it with its
    default expiry (measured from what mkpatch writes: never, for an mkpatch without one)."""
    host = mkpatch.build(work / "signing-hosts" / "default-expiry")
    sidecar = host / ("Update.lst.sig2" if mkpatch.games else "Update.lst.sig")
    fields = dict(line.split(" ", 1) for line in sidecar.read_text().splitlines())
    valid = int(fields["expires"]) - int(fields["serial"]) if int(fields["expires"]) else 0
    built = int(time.time()) - 91 * DAY
    older = [Entry(b"readme.txt", b"the readme of the build before\n"),
             Entry(b"patch.exx", PATCHER, compressed=False)]
    return signed_routes(keys, older, serial=HONEST_SERIAL - 10,
                         expires=built + valid if valid else 0), valid


def pushed_serial(keys):
    """The leaked key's build of serial 2^64 - 1, and lists of the same serial."""
    serial = 2 ** 64 - 1
    older = [Entry(b"readme.txt", b"the readme of the leaked key's build\n")]
    return signed_routes(keys, older, serial=serial)


def signing_attacks(work, keys):
    mkpatch = Mkpatch(work, keys)
    s1, s2 = mirror_pair(work, mkpatch)
    expired, valid = past_default_expiry(work, keys, mkpatch)
    days = f"{valid // DAY} days" if valid else "never"
    honest = signed_routes(keys)
    options = (*keys.options(), "--pause-scale=100")
    rows = [
        ("signed row 1: another game's host, signed with the same key", another_game_host(keys),
         {}),
        ("signed row 2: an older build at a server not used before (s2 seen first)",
         signed_routes(keys, [Entry(b"readme.txt", b"an older build's readme\n")],
                       serial=HONEST_SERIAL - 1000),
         {"prepare": record_from_another_server(keys)}),
        ("signed row 3: mirror s2's genuine pair (built later) served once at s1, then s1 "
         f"({'--like s1' if mkpatch.mirrors else 'no --like'})", s2, {"honest_after": s1}),
        ("signed row 4: serial 2^64 - 1 signed with a leaked key, lists too", pushed_serial(keys),
         {"load_lists": True}),
        (f"signed row 5: the build before served 91 days on (mkpatch's default expiry: {days})",
         expired, {}),
    ]
    return [Case(name, "headless", routes, options=options,
                 honest_after=extra.pop("honest_after", honest), **extra)
            for name, routes, extra in rows]

