"""Links in the game folder, and a program swapped for another of the same size and time: the
attacker is local (or an archive unpacked into the game folder) and the host is honest. Each a
hostile case for a client that checks signatures; the honest host afterwards must update in
full."""

import os

from .case import Case
from .files import LOGIN_STUB, write
from .manifests import STAMP_TIME, Entry
from .routes import Body
from .signed import signed_entries, signed_routes

# Larger than what the client receives in memory: its download goes through Temp/.
BIG = bytes(range(256)) * (6 * 1024)
BIG_ENTRY = Entry(b"data/big.dat", BIG, compressed=False)
SWAPPED_LOGIN = b"#!/bin/sh\ntouch \"$(dirname \"$0\")/PWNED-login\"\n"


def temp_name(entry):
    """The name of an entry's download in Temp/: its file name and the FNV-1a of its whole name."""
    value = 2166136261
    for byte in entry.name:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return entry.name.rsplit(b"/", 1)[-1].decode() + f".{value:08x}"


def temp_is_link(case, game):
    (game / "Temp").rmdir()
    os.symlink("../sentinel", game / "Temp")


def player_removes_link(game):
    """What the box asks of the player before the next start."""
    (game / "Temp").unlink()
    (game / "Temp").mkdir()


def planted(kind):
    def plant(case, game):
        target = case / "outer" / "sentinel" / "target.txt"
        link = game / "Temp" / temp_name(BIG_ENTRY)
        if kind == "soft":
            os.symlink(os.path.relpath(target, link.parent), link)
        else:
            os.link(target, link)
    return plant


def swapped_login(case, game):
    """Another program of the login program's size, given the manifest's time."""
    assert len(SWAPPED_LOGIN) <= len(LOGIN_STUB)
    write(game / "kelda_login.mpr", SWAPPED_LOGIN.ljust(len(LOGIN_STUB), b"#"), STAMP_TIME)
    (game / "kelda_login.mpr").chmod(0o755)


def link_cases(keys):
    cases = []

    def add(name, routes, **extra):
        cases.append(Case(name, "headless", routes, options=(keys.option(), "--pause-scale=100"),
                          honest_after=signed_routes(keys), **extra))

    # Without the new patcher, so that the run ends as a complete one: with the clean-up of Temp/
    # and the start of the login program.
    plain = [e for e in signed_entries() if e.name != b"patch.exx"]
    add("links: Temp is a link to a folder outside (honest host)", signed_routes(keys, plain),
        prepare=temp_is_link, between=player_removes_link, published=plain)
    # The attacker's bytes of the right size: they fail the hash, after they were written.
    tampered = signed_routes(keys, [BIG_ENTRY, *signed_entries()])
    tampered[BIG_ENTRY.route()] = Body(200, bytes(reversed(BIG)))
    for kind in ("soft", "hard"):
        add(f"links: {kind} link in Temp/ under a download's name (tampered body)", tampered,
            prepare=planted(kind))
    entries = [Entry(b"kelda_login.mpr", LOGIN_STUB, compressed=False), *plain]
    add("links: kelda_login.mpr swapped for another program of its size and time (honest host)",
        signed_routes(keys, entries), prepare=swapped_login, published=entries)
    return cases

